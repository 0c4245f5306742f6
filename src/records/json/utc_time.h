#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "records/json/error.h"

namespace vd::records::json {

// A point in time in UTC at nanosecond resolution, over the years -262144 to 262143. A leap second is held as
// the second before it with `nanoseconds` of 1,000,000,000 or more, and is written as second 60.
struct UtcTime {
  std::int64_t seconds = 0;       // since 1970-01-01T00:00:00Z, leap seconds not counted
  std::uint32_t nanoseconds = 0;  // 0 to 1,999,999,999

  static UtcTime now();
  static UtcTime from_sys(std::chrono::system_clock::time_point time);

  auto operator<=>(const UtcTime&) const = default;
};

// "2025-03-04T05:06:07Z", with ".250", ".123456" or ".987654300" when the fraction is not zero.
void append_rfc3339(std::string& out, UtcTime time);
[[nodiscard]] std::string format_rfc3339(UtcTime time);

// Reads "YYYY-MM-DD", "T", "t" or a blank, "HH:MM:SS" with an optional fraction, optional blanks, and "Z", "z",
// "UTC" (any case) or a signed offset with or without a colon; converts to UTC. The error holds one of the six
// date-time messages and no position.
[[nodiscard]] Outcome<UtcTime> parse_rfc3339(std::string_view text);

}  // namespace vd::records::json
