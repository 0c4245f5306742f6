#pragma once

#include <string>
#include <string_view>

namespace vd::platform {

// The SHA-256 digest of `bytes` as 64 lower-case hexadecimal digits.
[[nodiscard]] std::string sha256_hex(std::string_view bytes);

}  // namespace vd::platform
