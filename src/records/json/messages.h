#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "records/json/error.h"

// The reader's messages. Syntax errors are fixed texts; data errors name what was found and what was expected.
namespace vd::records::json {

enum class Syntax : std::uint8_t {
  EofWhileParsingList,
  EofWhileParsingObject,
  EofWhileParsingString,
  EofWhileParsingValue,
  ExpectedColon,
  ExpectedListCommaOrEnd,
  ExpectedObjectCommaOrEnd,
  ExpectedSomeIdent,
  ExpectedSomeValue,
  InvalidEscape,
  InvalidNumber,
  NumberOutOfRange,
  InvalidUnicodeCodePoint,
  ControlCharacterWhileParsingString,
  KeyMustBeAString,
  LoneLeadingSurrogateInHexEscape,
  UnexpectedEndOfHexEscape,
  TrailingComma,
  TrailingCharacters,
  RecursionLimitExceeded,
};

[[nodiscard]] std::string_view message(Syntax code);

// What a reader found where it expected something else, in the words of the messages ("integer `5`", "map").
class Found {
 public:
  static Found null() { return Found("null"); }
  static Found boolean(bool value);
  static Found unsigned_integer(std::uint64_t value);
  static Found signed_integer(std::int64_t value);
  static Found floating(double value);
  static Found string(std::string_view text);
  static Found sequence() { return Found("sequence"); }
  static Found map() { return Found("map"); }

  [[nodiscard]] const std::string& words() const { return words_; }

 private:
  explicit Found(std::string words) : words_(std::move(words)) {}
  std::string words_;
};

[[nodiscard]] Error invalid_type(const Found& found, std::string_view expected);
[[nodiscard]] Error invalid_value(const Found& found, std::string_view expected);
[[nodiscard]] Error invalid_length(std::size_t length, std::string_view expected);
[[nodiscard]] Error missing_field(std::string_view key);
[[nodiscard]] Error duplicate_field(std::string_view key);
[[nodiscard]] Error custom(std::string message);

// The written name of a path that is not UTF-8.
inline constexpr std::string_view kPathNotUtf8 = "path contains invalid UTF-8 characters";

}  // namespace vd::records::json
