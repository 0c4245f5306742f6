#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vd::engine::extractors {

// Standard Base64 ("+" and "/"), read strictly: the length a multiple of four, "=" only as the last one or two
// characters, and no set bits left over after the last byte. Anything else gives none.
[[nodiscard]] std::optional<std::string> decode_base64_strict(std::string_view text);

}  // namespace vd::engine::extractors
