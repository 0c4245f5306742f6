#include "platform/environment.h"

#include <cstdlib>

#include <glib.h>

namespace vd::platform {

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !g_utf8_validate(value, -1, nullptr)) {
    return std::nullopt;
  }
  return std::string(value);
}

std::optional<std::string> env_non_empty(const char* name) {
  auto value = env_text(name);
  if (value && value->empty()) {
    return std::nullopt;
  }
  return value;
}

}  // namespace vd::platform
