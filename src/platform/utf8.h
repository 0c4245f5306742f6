#pragma once

#include <string_view>

namespace vd::platform {

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or values above U+10FFFF).
[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

}  // namespace vd::platform
