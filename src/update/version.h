#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vd::update {

// major.minor.patch, ordered numerically part by part.
struct Version {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t patch = 0;

  auto operator<=>(const Version&) const = default;
};

// "1.2.3", "1.2" (patch 0), "01.002.3", "+1.2.3"; parts after the third are ignored. Each part is ASCII digits
// with at most one leading plus sign, within 32 bits; anything else ("1", "1.2.", "v1.2.0", "1.2.0 ") is none.
[[nodiscard]] std::optional<Version> parse_version(std::string_view text);

}  // namespace vd::update
