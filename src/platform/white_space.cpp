/*
 * Trims and splits UTF-8 text at Unicode white space. Two helpers decode one character forwards or
 * backwards from a byte offset, and the public functions move their offsets by what these report.
 * The results are views into the caller's text, so that text must outlive them.
 */
#include "platform/white_space.h"

#include <cstdint>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace vd::platform {

namespace {

// Length in bytes of the white-space character that starts at `at`, or 0 when none starts there.
std::size_t white_space_at(std::string_view text, std::size_t at) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  auto next = static_cast<std::int32_t>(at);
  UChar32 code_point = 0;
  U8_NEXT(bytes, next, length, code_point);
  // Ill-formed bytes decode to a negative value and so count as text. U+3000, three bytes long,
  // gives 3.
  return code_point >= 0 && u_isUWhiteSpace(code_point) ? static_cast<std::size_t>(next) - at : 0;
}

// Start of the white-space character that ends just before `end`, or `end` when none ends there.
std::size_t white_space_before(std::string_view text, std::size_t end) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  auto start = static_cast<std::int32_t>(end);
  UChar32 code_point = 0;
  U8_PREV(bytes, 0, start, code_point);
  return code_point >= 0 && u_isUWhiteSpace(code_point) ? static_cast<std::size_t>(start) : end;
}

}  // namespace

bool is_white_space(char32_t code_point) { return u_isUWhiteSpace(static_cast<UChar32>(code_point)) != 0; }

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const auto width = white_space_at(text, begin);
    if (width == 0) {
      break;
    }
    begin += width;
  }
  std::size_t end = text.size();
  // Stopping at `begin` leaves an empty view when the text is all white space.
  while (end > begin) {
    const auto start = white_space_before(text, end);
    if (start == end) {
      break;
    }
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t piece_start = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    const auto width = white_space_at(text, at);
    if (width == 0) {
      // A single-byte step may land inside a character, which is harmless: a continuation byte
      // alone is ill-formed and never passes for white space.
      ++at;
      continue;
    }
    // Adjacent or leading white space yields no empty piece: in "a  b" the second space finds `at`
    // equal to `piece_start`, both 2.
    if (at > piece_start) {
      pieces.push_back(text.substr(piece_start, at - piece_start));
    }
    at += width;
    piece_start = at;
  }
  // The last piece has no white space after it to close it.
  if (at > piece_start) {
    pieces.push_back(text.substr(piece_start, at - piece_start));
  }
  return pieces;
}

}  // namespace vd::platform
