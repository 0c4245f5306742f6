#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "records/json/error.h"
#include "records/json/messages.h"

namespace vd::records::json {

// A JSON number as the grammar gave it: an integer that fits 64 bits (unsigned, or negative), else a float.
struct Number {
  enum class Kind : std::uint8_t { Unsigned, Negative, Float };
  Kind kind;
  std::uint64_t unsigned_value = 0;
  std::int64_t negative_value = 0;
  double float_value = 0;

  [[nodiscard]] Found found() const;
};

// The cursor of the text and byte readers over one whole document. The field readers (codecs) drive it token
// by token; errors carry the line and the column at which it stopped. Only values that are read count against
// the nesting limit: skip_value() walks any depth without recursion.
class TextReader {
 public:
  // Bytes input: every string that is kept (keys and read strings) must be UTF-8.
  enum class Input : std::uint8_t { Text, Bytes };

  TextReader(std::string_view input, Input kind) : input_(input), kind_(kind) {}

  // Skips blanks, tabs, LF and CR; the next character, or nothing at the end of the input.
  std::optional<unsigned char> peek_nonblank();
  void eat() { ++index_; }

  // Errors placed after what was consumed, or after the next character as well.
  [[nodiscard]] Error error(Syntax code) const;
  [[nodiscard]] Error peek_error(Syntax code) const;
  // Places an error that has no position yet at the current position.
  [[nodiscard]] Error fix_position(Error error) const;

  // The rest of `null`, `true` or `false` after its first letter.
  Status parse_ident(std::string_view rest);
  // A string after its opening quote, escapes decoded.
  Status parse_string(std::string& out);
  // A number whose minus sign, if any, the caller has eaten.
  Outcome<Number> parse_number(bool positive);
  // Reads the value ahead to name it in "invalid type: {}, expected {expected}".
  [[nodiscard]] Error invalid_type_here(std::string_view expected);
  // Reads and drops any well-formed value, iteratively.
  Status skip_value();

  // One more level of nesting (at an opening bracket not yet eaten), or "recursion limit exceeded".
  Status enter();
  void leave() { ++remaining_depth_; }

  // Array and object members: whether another element (or key) follows; the key is read into `key`.
  Outcome<bool> next_element(bool& first);
  Outcome<bool> next_key(bool& first, std::string& key);
  Status object_colon();
  Status end_array();
  Status end_object();
  // Only whitespace may follow the document's value.
  Status end_document();

 private:
  struct Position {
    std::size_t line;
    std::size_t column;
  };

  [[nodiscard]] Position position_of(std::size_t index) const;
  [[nodiscard]] Error error_at(Syntax code, std::size_t index) const;
  [[nodiscard]] std::optional<unsigned char> peek() const;
  Outcome<unsigned char> next_or_eof();
  Outcome<unsigned char> peek_or_eof();
  Status scan_string(std::string* out);
  Status parse_escape(std::string& out);
  Status ignore_escape();
  Status parse_unicode_escape(std::string& out);
  Outcome<std::uint16_t> decode_hex_escape();
  Outcome<Number> scan_number(bool positive, bool convert);

  std::string_view input_;
  Input kind_;
  std::size_t index_ = 0;
  int remaining_depth_ = 128;
};

}  // namespace vd::records::json
