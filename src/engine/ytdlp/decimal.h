#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vd::engine::ytdlp {

// An unsigned 32-bit decimal number: an optional leading "+", then ASCII digits only, at most 4294967295.
[[nodiscard]] std::optional<std::uint32_t> parse_u32(std::string_view text);

// A decimal number of the ASCII digits with at most one point, which may stand first or last but not alone.
[[nodiscard]] std::optional<double> parse_decimal(std::string_view text);

}  // namespace vd::engine::ytdlp
