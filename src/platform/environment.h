#pragma once

#include <optional>
#include <string>

namespace vd::platform {

// The variable's value when it is set and is valid UTF-8 text; none otherwise.
[[nodiscard]] std::optional<std::string> env_text(const char* name);

// The variable's value when it is set, valid UTF-8 and not empty.
[[nodiscard]] std::optional<std::string> env_non_empty(const char* name);

}  // namespace vd::platform
