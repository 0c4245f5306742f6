#pragma once

#include <optional>
#include <string>

namespace vd::platform {

// The user's locale name in the form "zh-CN" (codeset and modifier dropped, "_" as "-"), from the first of
// LC_ALL, LC_MESSAGES and LANG that is set and not empty; none when that one is "C" or "POSIX" or none is set.
[[nodiscard]] std::optional<std::string> user_locale_name();

}  // namespace vd::platform
