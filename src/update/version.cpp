/*
 * Turns dotted text into a three-part version by cutting pieces off the front of one view and
 * reading each as a number.
 */
#include "update/version.h"

#include <limits>

namespace vd::update {

namespace {

std::optional<std::uint32_t> parse_part(std::string_view part) {
  if (part.starts_with('+')) part.remove_prefix(1);
  if (part.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : part) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so 4294967296 is refused and a long run of digits cannot wrap the
    // 64-bit sum.
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

// The text before the next ".", and the rest after it (none when there is no ".").
std::string_view next_piece(std::string_view& rest, bool& more) {
  const auto dot = rest.find('.');
  // Without a dot this length is npos, which takes the whole text.
  const auto piece = rest.substr(0, dot);
  more = dot != std::string_view::npos;
  rest = more ? rest.substr(dot + 1) : std::string_view();
  return piece;
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
  bool more = false;
  const auto major = parse_part(next_piece(text, more));
  if (!major || !more) return std::nullopt;
  const auto minor = parse_part(next_piece(text, more));
  if (!minor) return std::nullopt;
  // "1.2" ends here; "1.2." goes on to an empty third piece, which parse_part refuses.
  if (!more) return Version{*major, *minor, 0};
  const auto patch = parse_part(next_piece(text, more));
  if (!patch) return std::nullopt;
  return Version{*major, *minor, *patch};
}

}  // namespace vd::update
