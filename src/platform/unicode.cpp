/*
 * Decodes, checks, repairs, lower-cases and encodes UTF-8 with ICU. Decoding goes code point by
 * code point with a byte offset that moves forward on each step, over ill-formed bytes as well,
 * which is what ends the loops. Repair decodes with replacement and encodes again through the same
 * appender that callers use.
 */
#include "platform/unicode.h"

#include <array>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace vd::platform {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// The code point at `at`, moving `at` past it; ill-formed sequences give U+FFFD.
char32_t next_code_point(std::string_view text, std::size_t& at) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  auto offset = static_cast<int32_t>(at);
  UChar32 c = 0;
  // The macro advances the offset itself and reports an ill-formed sequence as a negative value.
  U8_NEXT(bytes, offset, length, c);
  at = static_cast<std::size_t>(offset);
  return c < 0 ? kReplacement : static_cast<char32_t>(c);
}

}  // namespace

std::string to_lower(std::string_view text) {
  auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The root locale keeps the result independent of the user's language: "I" becomes "i" even
  // under a Turkish locale.
  unicode.toLower(icu::Locale::getRoot());
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    auto offset = static_cast<int32_t>(at);
    UChar32 c = 0;
    U8_NEXT(data, offset, static_cast<int32_t>(bytes.size()), c);
    if (c < 0) {
      return false;
    }
    at = static_cast<std::size_t>(offset);
  }
  return true;
}

std::string to_valid_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) {
    return std::string(bytes);
  }
  std::string out;
  // The result can outgrow the input, as one bad byte becomes the three bytes of U+FFFD: "a",
  // 0xFF, "b" goes from 3 bytes to 5. The string grows further when the spare 8 run out.
  out.reserve(bytes.size() + 8);
  for (std::size_t at = 0; at < bytes.size();) {
    append_utf8(out, next_code_point(bytes, at));
  }
  return out;
}

bool is_letter(char32_t c) { return u_isalpha(static_cast<UChar32>(c)) != 0; }

bool is_digit(char32_t c) { return u_isdigit(static_cast<UChar32>(c)) != 0; }

bool is_letter_or_digit(char32_t c) { return is_letter(c) || is_digit(c); }

std::u32string code_points(std::string_view text) {
  std::u32string out;
  // A code point takes at least one byte, so the byte count is enough room.
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    out.push_back(next_code_point(text, at));
  }
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  // The unchecked macro below needs a valid scalar value, so surrogates and values past the
  // Unicode range are replaced first.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    c = kReplacement;
  }
  std::array<uint8_t, U8_MAX_LENGTH> buffer{};
  int32_t length = 0;
  U8_APPEND_UNSAFE(buffer.data(), length, static_cast<UChar32>(c));
  out.append(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(length));
}

}  // namespace vd::platform
