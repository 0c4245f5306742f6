/*
 * Strict readers for decimal number text: both check every character before converting and return
 * nothing for a malformed number, so a caller can tell it from a real zero.
 */
#include "engine/ytdlp/decimal.h"

#include <algorithm>
#include <charconv>
#include <limits>

namespace vd::engine::ytdlp {

namespace {
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

std::optional<std::uint32_t> parse_u32(std::string_view text) {
  if (text.starts_with('+')) {
    text.remove_prefix(1);
  }
  if (text.empty() || !std::ranges::all_of(text, is_ascii_digit)) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  for (const char c : text) {
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Tested after each digit, so the value entering the next step is at most 4294967295 and ten
    // times that plus 9 still fits 64 bits, however long the text.
    if (value > std::numeric_limits<std::uint32_t>::max()) {
      return std::nullopt;
    }
  }
  return static_cast<std::uint32_t>(value);
}

std::optional<double> parse_decimal(std::string_view text) {
  const auto points = std::ranges::count(text, '.');
  const auto digits = std::ranges::count_if(text, is_ascii_digit);
  // Digits and points together must make up the whole text. That keeps out the signs, exponents,
  // "inf" and "nan" that from_chars would take: "1e5" has 2 digits but 3 characters.
  if (points > 1 || digits == 0 || static_cast<std::size_t>(points + digits) != text.size()) {
    return std::nullopt;
  }
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

}  // namespace vd::engine::ytdlp
