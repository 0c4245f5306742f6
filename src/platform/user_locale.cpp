/*
 * Derives a locale name from the environment: "zh_CN.UTF-8" is cut at the dot and becomes "zh-CN".
 */
#include "platform/user_locale.h"

#include <algorithm>

#include "platform/environment.h"

namespace vd::platform {

std::optional<std::string> user_locale_name() {
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const auto value = env_non_empty(variable);
    if (!value) {
      continue;
    }
    auto name = value->substr(0, value->find_first_of(".@"));
    // "C.UTF-8" is already cut to "C" here; it ends the search, so later variables are not
    // consulted.
    if (name.empty() || name == "C" || name == "POSIX") {
      return std::nullopt;
    }
    std::ranges::replace(name, '_', '-');
    return name;
  }
  return std::nullopt;
}

}  // namespace vd::platform
