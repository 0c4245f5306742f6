/*
 * Turns error codes and data mismatches into the wording that callers see. Syntax codes index a
 * fixed table, while data errors are formatted around the words of a Found value or a field key.
 * These builders fill in only the message; TextReader::fix_position adds a line and column later,
 * and Error::text prints them when they are set.
 */
#include "records/json/messages.h"

#include <fmt/format.h>

#include <array>

#include "records/json/utf8.h"
#include "records/json/writer.h"

namespace vd::records::json {
namespace {

// Entries follow the order of the Syntax enumerators, because message() uses the enumerator's
// value as the index: ExpectedColon is 4 and picks "expected `:`". Adding or moving an enumerator
// means making the same change here.
constexpr std::array<std::string_view, 20> kSyntaxMessages = {
    "EOF while parsing a list",
    "EOF while parsing an object",
    "EOF while parsing a string",
    "EOF while parsing a value",
    "expected `:`",
    "expected `,` or `]`",
    "expected `,` or `}`",
    "expected ident",
    "expected value",
    "invalid escape",
    "invalid number",
    "number out of range",
    "invalid unicode code point",
    "control character (\\u0000-\\u001F) found while parsing a string",
    "key must be a string",
    "lone leading surrogate in hex escape",
    "unexpected end of hex escape",
    "trailing comma",
    "trailing characters",
    "recursion limit exceeded",
};

// A text between double quotes with its special characters escaped, the way the messages quote strings.
std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for_each_utf8_unit(text, [&out](std::string_view unit, bool valid) {
    unsigned char c = static_cast<unsigned char>(unit[0]);
    // Bytes that are not valid UTF-8 become U+FFFD, so the message itself stays valid UTF-8.
    if (!valid) {
      out += "\xEF\xBF\xBD";
    } else if (unit.size() > 1) {
      bool c1_control = c == 0xC2 && static_cast<unsigned char>(unit[1]) < 0xA0;
      out += c1_control ? fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(unit[1])) : std::string(unit);
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == 0) {
      out += "\\0";
    } else if (c < 0x20 || c == 0x7F) {
      out += fmt::format("\\u{{{:x}}}", c);
    } else {
      out += static_cast<char>(c);
    }
  });
  out += '"';
  return out;
}

}  // namespace

std::string Error::text() const {
  if (!has_position()) return message;
  return fmt::format("{} at line {} column {}", message, line, column);
}

// A value outside the table makes at() throw std::out_of_range instead of reading past the end.
std::string_view message(Syntax code) { return kSyntaxMessages.at(static_cast<std::size_t>(code)); }

Found Found::boolean(bool value) { return Found(value ? "boolean `true`" : "boolean `false`"); }
Found Found::unsigned_integer(std::uint64_t value) { return Found(fmt::format("integer `{}`", value)); }
Found Found::signed_integer(std::int64_t value) { return Found(fmt::format("integer `{}`", value)); }
Found Found::floating(double value) { return Found(fmt::format("floating point `{}`", format_float(value))); }
Found Found::string(std::string_view text) { return Found("string " + debug_quoted(text)); }

Error invalid_type(const Found& found, std::string_view expected) {
  return {fmt::format("invalid type: {}, expected {}", found.words(), expected)};
}

Error invalid_value(const Found& found, std::string_view expected) {
  return {fmt::format("invalid value: {}, expected {}", found.words(), expected)};
}

Error invalid_length(std::size_t length, std::string_view expected) {
  return {fmt::format("invalid length {}, expected {}", length, expected)};
}

Error missing_field(std::string_view key) { return {fmt::format("missing field `{}`", key)}; }
Error duplicate_field(std::string_view key) { return {fmt::format("duplicate field `{}`", key)}; }
Error custom(std::string message) { return {std::move(message)}; }

}  // namespace vd::records::json
