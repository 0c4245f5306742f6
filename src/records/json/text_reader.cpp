/*
 * Reads JSON text on demand through one cursor, index_, which the methods share and move forward.
 * A caller looks at the next byte with peek_nonblank, then calls the method for that kind of
 * value. For a container it calls enter, consumes the bracket, loops over next_element or next_key
 * with object_colon, and finishes with leave and end_array or end_object. Lines and columns are
 * not tracked while reading; they are counted from the start of the input when an error is built.
 * Values that nobody wants go through skip_value, which checks less than a real read does.
 */
#include "records/json/text_reader.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <vector>

#include "records/json/utf8.h"

namespace vd::records::json {
namespace {

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// Returns -1 for a byte that is not a hex digit, which decode_hex_escape relies on to reject it.
int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Encodes a code point as one to four UTF-8 bytes: U+00E9 becomes C3 A9. Surrogates are not
// checked here; parse_unicode_escape rejects or combines them before calling.
void append_code_point(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Whether a number text that does not fit a double is too large (rather than too small): the decimal exponent of
// its first significant digit is positive.
bool overflows(std::string_view text) {
  auto e = text.find_first_of("eE");
  std::string_view mantissa = text.substr(0, e);
  long long exponent = 0;
  if (e != std::string_view::npos) {
    std::string_view digits = text.substr(e + 1);
    bool negative = !digits.empty() && digits[0] == '-';
    if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) digits.remove_prefix(1);
    // The cap keeps a very long exponent from overflowing the accumulator while leaving it huge
    // enough to decide the sign of the sum below.
    for (char c : digits) exponent = std::min<long long>(exponent * 10 + (c - '0'), 1'000'000'000'000LL);
    if (negative) exponent = -exponent;
  }
  auto point = mantissa.find('.');
  std::string_view integral = mantissa.substr(0, point);
  auto first_significant = integral.find_first_not_of('0');
  if (first_significant != std::string_view::npos) {
    // For 123e400 the first significant digit stands at exponent 2, and 2 + 400 is positive, so
    // the number is too large. For 1e-400 the sum is -400, so it is too small.
    return static_cast<long long>(integral.size() - first_significant) - 1 + exponent > 0;
  }
  std::string_view fraction = point == std::string_view::npos ? std::string_view() : mantissa.substr(point + 1);
  auto zeros = fraction.find_first_not_of('0');
  if (zeros == std::string_view::npos) return false;
  // With a zero integral part the leading zeros of the fraction count downwards: 0.001e400 gives
  // -2 - 1 + 400 = 397, too large.
  return -static_cast<long long>(zeros) - 1 + exponent > 0;
}

}  // namespace

// Only the value field that matches kind is meaningful, so this needs a number that was converted,
// not one merely scanned for skipping.
Found Number::found() const {
  switch (kind) {
    case Kind::Unsigned: return Found::unsigned_integer(unsigned_value);
    case Kind::Negative: return Found::signed_integer(negative_value);
    case Kind::Float: break;
  }
  return Found::floating(float_value);
}

TextReader::Position TextReader::position_of(std::size_t index) const {
  std::string_view before = input_.substr(0, index);
  auto last_newline = before.rfind('\n');
  std::size_t start_of_line = last_newline == std::string_view::npos ? 0 : last_newline + 1;
  auto lines = static_cast<std::size_t>(std::count(before.begin(), before.begin() + start_of_line, '\n'));
  return {lines + 1, index - start_of_line};
}

Error TextReader::error_at(Syntax code, std::size_t index) const {
  auto [line, column] = position_of(index);
  return {std::string(message(code)), line, column};
}

// Used once the offending byte has been consumed, so the column already counts it.
Error TextReader::error(Syntax code) const { return error_at(code, index_); }

// Used while the offending byte is still only peeked at; the extra one makes the column count it,
// as error() does for consumed bytes. At the end of input there is no such byte, hence the cap.
Error TextReader::peek_error(Syntax code) const { return error_at(code, std::min(input_.size(), index_ + 1)); }

Error TextReader::fix_position(Error error) const {
  if (!error.has_position()) {
    auto [line, column] = position_of(index_);
    error.line = line;
    error.column = column;
  }
  return error;
}

std::optional<unsigned char> TextReader::peek() const {
  if (index_ >= input_.size()) return std::nullopt;
  return static_cast<unsigned char>(input_[index_]);
}

std::optional<unsigned char> TextReader::peek_nonblank() {
  while (auto c = peek()) {
    if (*c != ' ' && *c != '\n' && *c != '\t' && *c != '\r') return c;
    eat();
  }
  return std::nullopt;
}

Outcome<unsigned char> TextReader::next_or_eof() {
  if (index_ >= input_.size()) return error(Syntax::EofWhileParsingString);
  return static_cast<unsigned char>(input_[index_++]);
}

Outcome<unsigned char> TextReader::peek_or_eof() {
  if (index_ >= input_.size()) return error(Syntax::EofWhileParsingString);
  return static_cast<unsigned char>(input_[index_]);
}

// The caller has already consumed the first letter. Each byte is consumed before it is compared,
// so a mismatch is reported at the wrong byte itself. What follows the word is not examined here:
// in "nullx" the x is left for the next check.
Status TextReader::parse_ident(std::string_view rest) {
  for (char expected : rest) {
    auto c = peek();
    if (!c) return error(Syntax::EofWhileParsingValue);
    eat();
    if (*c != static_cast<unsigned char>(expected)) return error(Syntax::ExpectedSomeIdent);
  }
  return {};
}

Status TextReader::parse_string(std::string& out) {
  out.clear();
  if (auto status = scan_string(&out); !status) return status;
  // The check runs on the unescaped result, after the closing quote, so its error points there.
  // Skipped strings call scan_string directly and are not checked for UTF-8.
  if (kind_ == Input::Bytes && !is_valid_utf8(out)) return error(Syntax::InvalidUnicodeCodePoint);
  return {};
}

// Reads a string after its opening quote into `out`, or only checks it when `out` is null (a skipped value).
Status TextReader::scan_string(std::string* out) {
  std::size_t start = index_;
  while (true) {
    // Runs of ordinary bytes are passed over here and appended in one piece below. Bytes from 0x80
    // up count as ordinary.
    while (index_ < input_.size()) {
      auto c = static_cast<unsigned char>(input_[index_]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++index_;
    }
    if (index_ == input_.size()) return error(Syntax::EofWhileParsingString);
    auto c = static_cast<unsigned char>(input_[index_]);
    if (out) out->append(input_.substr(start, index_ - start));
    if (c == '"') {
      ++index_;
      return {};
    }
    if (c == '\\') {
      ++index_;
      Status escaped = out ? parse_escape(*out) : ignore_escape();
      if (!escaped) return escaped;
      // The next run starts after the escape, whose decoded form is already in the output.
      start = index_;
      continue;
    }
    // A string being kept counts the control character as consumed and a skipped one does not, so
    // the reported position differs by one byte between the two.
    if (out) ++index_;
    return error(Syntax::ControlCharacterWhileParsingString);
  }
}

Status TextReader::parse_escape(std::string& out) {
  auto c = next_or_eof();
  if (!c) return std::move(c).error();
  switch (*c) {
    case '"': out += '"'; break;
    case '\\': out += '\\'; break;
    case '/': out += '/'; break;
    case 'b': out += '\b'; break;
    case 'f': out += '\f'; break;
    case 'n': out += '\n'; break;
    case 'r': out += '\r'; break;
    case 't': out += '\t'; break;
    case 'u': return parse_unicode_escape(out);
    default: return error(Syntax::InvalidEscape);
  }
  return {};
}

Status TextReader::ignore_escape() {
  auto c = next_or_eof();
  if (!c) return std::move(c).error();
  switch (*c) {
    case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': return {};
    case 'u': {
      auto unit = decode_hex_escape();
      if (!unit) return std::move(unit).error();
      return {};
    }
    default: return error(Syntax::InvalidEscape);
  }
}

Outcome<std::uint16_t> TextReader::decode_hex_escape() {
  // Moving the cursor to the end makes the error point at the end of input, even when one of the
  // remaining bytes is not a hex digit.
  if (input_.size() - index_ < 4) {
    index_ = input_.size();
    return error(Syntax::EofWhileParsingString);
  }
  int value = 0;
  for (int i = 0; i < 4; ++i) {
    int digit = hex_value(static_cast<unsigned char>(input_[index_++]));
    if (digit < 0) return error(Syntax::InvalidEscape);
    value = value * 16 + digit;
  }
  return static_cast<std::uint16_t>(value);
}

Status TextReader::parse_unicode_escape(std::string& out) {
  auto first = decode_hex_escape();
  if (!first) return std::move(first).error();
  std::uint32_t unit = *first;
  if (unit >= 0xDC00 && unit <= 0xDFFF) return error(Syntax::LoneLeadingSurrogateInHexEscape);
  if (unit < 0xD800 || unit > 0xDBFF) {
    append_code_point(out, unit);
    return {};
  }
  for (char expected : {'\\', 'u'}) {
    auto c = peek_or_eof();
    if (!c) return std::move(c).error();
    eat();
    if (*c != static_cast<unsigned char>(expected)) return error(Syntax::UnexpectedEndOfHexEscape);
  }
  auto second = decode_hex_escape();
  if (!second) return std::move(second).error();
  if (*second < 0xDC00 || *second > 0xDFFF) return error(Syntax::LoneLeadingSurrogateInHexEscape);
  append_code_point(out, (((unit - 0xD800) << 10) | (*second - 0xDC00u)) + 0x10000);
  return {};
}

Outcome<Number> TextReader::parse_number(bool positive) { return scan_number(positive, true); }

// The cursor stands after any minus sign, which the caller has consumed and reports through
// positive. Without convert only the grammar is checked, and the returned Number carries no usable
// value.
Outcome<Number> TextReader::scan_number(bool positive, bool convert) {
  std::size_t start = index_;
  if (index_ >= input_.size()) return error(Syntax::EofWhileParsingValue);
  auto lead = static_cast<unsigned char>(input_[index_++]);
  std::uint64_t significand = 0;
  bool is_float = false;
  bool nonzero = lead != '0';
  if (lead == '0') {
    if (auto c = peek(); c && is_digit(*c)) return peek_error(Syntax::InvalidNumber);
  } else if (lead >= '1' && lead <= '9') {
    significand = lead - '0';
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    for (auto c = peek(); c && is_digit(*c); c = peek()) {
      unsigned digit = *c - '0';
      // Tests whether appending the digit would exceed 64 bits, without overflowing itself.
      // 18446744073709551615 still fits; with a final 6 the limit drops to 1844674407370955160 and
      // the number becomes a float. The significand may then wrap, but it is no longer used.
      if (significand > (kMax - digit) / 10) is_float = true;
      significand = significand * 10 + digit;
      eat();
    }
  } else {
    return error(Syntax::InvalidNumber);
  }
  if (peek() == '.') {
    eat();
    std::size_t digits = 0;
    for (auto c = peek(); c && is_digit(*c); c = peek(), ++digits) {
      nonzero = nonzero || *c != '0';
      eat();
    }
    // "1." at the end of input is an unfinished value, while "1.x" is an invalid number.
    if (digits == 0) return peek_error(peek() ? Syntax::InvalidNumber : Syntax::EofWhileParsingValue);
    is_float = true;
  }
  if (auto c = peek(); c == 'e' || c == 'E') {
    eat();
    bool positive_exponent = true;
    if (auto sign = peek(); sign == '+' || sign == '-') {
      positive_exponent = sign == '+';
      eat();
    }
    if (index_ >= input_.size()) return error(Syntax::EofWhileParsingValue);
    auto first = static_cast<unsigned char>(input_[index_++]);
    if (!is_digit(first)) return error(Syntax::InvalidNumber);
    // A nonzero number whose positive exponent leaves the 32-bit range is out of range at the digit that takes it
    // there; a zero mantissa or a negative exponent reads as zero however long the exponent. Skipped values are
    // only held to the grammar.
    constexpr std::int64_t kExponentLimit = std::numeric_limits<std::int32_t>::max();
    bool may_overflow = convert && nonzero && positive_exponent;
    std::int64_t exponent = first - '0';
    for (auto d = peek(); d && is_digit(*d); d = peek()) {
      eat();
      // Stopping one above the limit keeps the sum from overflowing on any number of digits while
      // still comparing as over the limit.
      exponent = std::min<std::int64_t>(exponent * 10 + (*d - '0'), kExponentLimit + 1);
      if (may_overflow && exponent > kExponentLimit) return error(Syntax::NumberOutOfRange);
    }
    is_float = true;
  }
  Number number{Number::Kind::Unsigned};
  if (!convert) return number;
  if (!is_float) {
    if (positive) {
      number.unsigned_value = significand;
      return number;
    }
    // Zero is excluded so that -0 falls through to the float branch and keeps its sign. Magnitudes
    // beyond 2^63 also become floats.
    if (significand != 0 && significand <= (std::uint64_t{1} << 63)) {
      number.kind = Number::Kind::Negative;
      // Subtracting one first keeps each step within range: for 2^63 it negates 2^63 - 1 and then
      // takes one more, reaching the smallest int64.
      number.negative_value = -static_cast<std::int64_t>(significand - 1) - 1;
      return number;
    }
  }
  number.kind = Number::Kind::Float;
  std::string_view text = input_.substr(start, index_ - start);
  double magnitude = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  (void)end;
  // from_chars reports too large and too small with the same code, so the text decides: too large
  // is an error, too small reads as zero.
  if (ec == std::errc::result_out_of_range) {
    if (overflows(text)) return error(Syntax::NumberOutOfRange);
    magnitude = 0;
  }
  number.float_value = positive ? magnitude : -magnitude;
  return number;
}

// Expects blanks to be skipped already. A scalar is consumed so that the message can quote it, and
// if it is malformed its own syntax error is returned instead. An array or object is named without
// being consumed, so the position lies just before its bracket.
Error TextReader::invalid_type_here(std::string_view expected) {
  auto c = peek().value_or('\0');
  auto number_found = [&](bool positive) -> Outcome<Found> {
    auto number = parse_number(positive);
    if (!number) return std::move(number).error();
    return number->found();
  };
  Outcome<Found> found = Found::null();
  switch (c) {
    case 'n': eat(); if (auto s = parse_ident("ull"); !s) return std::move(s).error(); break;
    case 't': eat(); if (auto s = parse_ident("rue"); !s) return std::move(s).error(); found = Found::boolean(true); break;
    case 'f': eat(); if (auto s = parse_ident("alse"); !s) return std::move(s).error(); found = Found::boolean(false); break;
    case '-': eat(); found = number_found(false); break;
    case '"': {
      eat();
      std::string text;
      if (auto s = parse_string(text); !s) return std::move(s).error();
      found = Found::string(text);
      break;
    }
    case '[': found = Found::sequence(); break;
    case '{': found = Found::map(); break;
    default:
      if (!is_digit(c)) return peek_error(Syntax::ExpectedSomeValue);
      found = number_found(true);
  }
  if (!found) return std::move(found).error();
  return fix_position(invalid_type(*found, expected));
}

// Uses its own stack instead of recursion, so nesting here costs heap memory and does not count
// against remaining_depth_. Each pass of the outer loop reads one scalar or opening bracket; the
// inner loop then closes finished containers until a comma or a first member leads to the next
// value. In {"a":[1]} the 1 is followed by two closings in one run of the inner loop.
Status TextReader::skip_value() {
  // Open brackets of the skipped value; the innermost is at the back.
  std::vector<unsigned char> frames;
  while (true) {
    auto c = peek_nonblank();
    if (!c) return peek_error(Syntax::EofWhileParsingValue);
    bool opened = false;
    switch (*c) {
      case 'n': eat(); if (auto s = parse_ident("ull"); !s) return s; break;
      case 't': eat(); if (auto s = parse_ident("rue"); !s) return s; break;
      case 'f': eat(); if (auto s = parse_ident("alse"); !s) return s; break;
      case '-': eat(); if (auto n = scan_number(false, false); !n) return std::move(n).error(); break;
      case '"': eat(); if (auto s = scan_string(nullptr); !s) return s; break;
      case '[': case '{': eat(); frames.push_back(*c); opened = true; break;
      default:
        if (!is_digit(*c)) return peek_error(Syntax::ExpectedSomeValue);
        if (auto n = scan_number(true, false); !n) return std::move(n).error();
    }
    if (!opened && frames.empty()) return {};
    // After a complete value a comma or a closing bracket may follow; a bracket just opened may close at once.
    bool accept_comma = !opened;
    while (true) {
      auto next = peek_nonblank();
      // There is an open bracket here: the return above covers a lone scalar, and the one below
      // covers the last closing.
      unsigned char frame = frames.back();
      if (!next) return peek_error(frame == '[' ? Syntax::EofWhileParsingList : Syntax::EofWhileParsingObject);
      if (*next == ',' && accept_comma) {
        eat();
        break;
      }
      bool closes = (*next == ']' && frame == '[') || (*next == '}' && frame == '{');
      if (!closes) {
        if (accept_comma) {
          return peek_error(frame == '[' ? Syntax::ExpectedListCommaOrEnd : Syntax::ExpectedObjectCommaOrEnd);
        }
        // Right after an opening bracket, anything but its own closing bracket is taken as the
        // start of the first member, so "[}" fails on the next pass as an expected value.
        break;
      }
      eat();
      frames.pop_back();
      if (frames.empty()) return {};
      accept_comma = true;
    }
    // The key and colon are consumed here so that the outer loop resumes at a value in objects as
    // in arrays.
    if (frames.back() == '{') {
      auto quote = peek_nonblank();
      if (!quote) return peek_error(Syntax::EofWhileParsingObject);
      if (*quote != '"') return peek_error(Syntax::KeyMustBeAString);
      eat();
      if (auto s = scan_string(nullptr); !s) return s;
      if (auto s = object_colon(); !s) return s;
    }
  }
}

// Starting from a depth of N, N - 1 levels can be open at once, since the count may not reach
// zero. A refused level is given back here, so the caller must call leave only after a success.
Status TextReader::enter() {
  if (--remaining_depth_ == 0) {
    ++remaining_depth_;
    return peek_error(Syntax::RecursionLimitExceeded);
  }
  return {};
}

// Returns true with the cursor at an element, or false at the closing bracket, which is left for
// end_array. The caller starts with first set to true and passes the same variable each time; it
// is what lets the first element come without a comma.
Outcome<bool> TextReader::next_element(bool& first) {
  auto c = peek_nonblank();
  if (c == ']') return false;
  if (c == ',' && !first) {
    eat();
    c = peek_nonblank();
  } else if (c) {
    if (!first) return peek_error(Syntax::ExpectedListCommaOrEnd);
    first = false;
  } else {
    return peek_error(Syntax::EofWhileParsingList);
  }
  if (!c) return peek_error(Syntax::EofWhileParsingValue);
  // Reached with a closing bracket only after a comma, since a bracket met directly returned false
  // above.
  if (*c == ']') return peek_error(Syntax::TrailingComma);
  return true;
}

// Follows the same protocol as next_element, but also reads the key. On true the cursor stands
// after the key's closing quote, so object_colon must come before the value.
Outcome<bool> TextReader::next_key(bool& first, std::string& key) {
  auto c = peek_nonblank();
  if (c == '}') return false;
  if (c == ',' && !first) {
    eat();
    c = peek_nonblank();
  } else if (c) {
    if (!first) return peek_error(Syntax::ExpectedObjectCommaOrEnd);
    first = false;
  } else {
    return peek_error(Syntax::EofWhileParsingObject);
  }
  if (!c) return peek_error(Syntax::EofWhileParsingValue);
  if (*c == '}') return peek_error(Syntax::TrailingComma);
  if (*c != '"') return peek_error(Syntax::KeyMustBeAString);
  eat();
  if (auto s = parse_string(key); !s) return std::move(s).error();
  return true;
}

Status TextReader::object_colon() {
  auto c = peek_nonblank();
  if (!c) return peek_error(Syntax::EofWhileParsingObject);
  if (*c != ':') return peek_error(Syntax::ExpectedColon);
  eat();
  return {};
}

// Also catches elements left over when a record stopped after its last field: in "[1,2]" read into
// one field, the comma leads to trailing characters.
Status TextReader::end_array() {
  auto c = peek_nonblank();
  if (!c) return peek_error(Syntax::EofWhileParsingList);
  if (*c == ']') {
    eat();
    return {};
  }
  if (*c == ',') {
    eat();
    // The inner call skips blanks before the error is built, so the position is that of the first
    // nonblank byte after the comma.
    return peek_error(peek_nonblank() == ']' ? Syntax::TrailingComma : Syntax::TrailingCharacters);
  }
  return peek_error(Syntax::TrailingCharacters);
}

Status TextReader::end_object() {
  auto c = peek_nonblank();
  if (!c) return peek_error(Syntax::EofWhileParsingObject);
  if (*c == '}') {
    eat();
    return {};
  }
  return peek_error(*c == ',' ? Syntax::TrailingComma : Syntax::TrailingCharacters);
}

// Only blanks may follow the top-level value.
Status TextReader::end_document() {
  if (peek_nonblank()) return peek_error(Syntax::TrailingCharacters);
  return {};
}

}  // namespace vd::records::json
