/*
 * Builds JSON text in a string, with quoting and number formatting that also work without the
 * writer. The writer keeps a stack of open arrays and objects, from which each new value or key
 * decides whether a comma and a line break come first. Calls must nest properly, with key() before
 * each value in an object. The first error reported through fail() is kept, and finish() returns
 * it in place of the text.
 */
#include "records/json/writer.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "records/json/utf8.h"

namespace vd::records::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// The bytes a JSON string holds as they are: printable ASCII but the quote and the backslash.
constexpr auto kPlainByte = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
  return plain;
}();

constexpr std::uint64_t kEachByte = 0x0101010101010101;
constexpr std::uint64_t kHighBits = 0x8080808080808080;

// The eight bytes at `at`, in memory order.
std::uint64_t eight_bytes(std::string_view text, std::size_t at) {
  // memcpy allows any alignment; the caller ensures that eight bytes remain. Byte order does not
  // matter, as the tests only ask whether some byte matches.
  std::uint64_t word;
  std::memcpy(&word, text.data() + at, sizeof word);
  return word;
}

// Subtracting 1 borrows into the high bit of a zero byte, and ~word rules out bytes that had that
// bit already.
bool has_zero_byte(std::uint64_t word) { return ((word - kEachByte) & ~word & kHighBits) != 0; }

// Whether all eight bytes are written as they are: none outside ASCII, below U+0020, a quote or a backslash.
bool all_plain(std::uint64_t word) {
  // XOR with a repeated character turns each match into a zero byte, which has_zero_byte() then
  // finds.
  return (word & kHighBits) == 0 && ((word - 0x20 * kEachByte) & ~word & kHighBits) == 0 &&
         !has_zero_byte(word ^ ('"' * kEachByte)) && !has_zero_byte(word ^ ('\\' * kEachByte));
}

void append_escaped_byte(std::string& out, unsigned char c) {
  switch (c) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\b': out += "\\b"; return;
    case '\t': out += "\\t"; return;
    case '\n': out += "\\n"; return;
    case '\f': out += "\\f"; return;
    case '\r': out += "\\r"; return;
    default: break;
  }
  if (c < 0x20) {
    out += "\\u00";
    out += kHex[c >> 4];
    out += kHex[c & 0xf];
  } else {
    out += static_cast<char>(c);
  }
}

// Splits the shortest round-trip text of a positive finite double into its digits and the decimal exponent of
// the first digit.
struct Decimal {
  std::string digits;
  int exponent;
};

// 1500.0 is printed as "1.5e+03" and gives digits "15" and exponent 3.
Decimal shortest_decimal(double magnitude) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific);
  (void)ec;  // 64 bytes always hold a scientific double
  std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  auto e = text.find('e');
  Decimal result{{}, std::atoi(std::string(text.substr(e + 1)).c_str())};
  for (char c : text.substr(0, e)) {
    if (c != '.') result.digits += c;
  }
  while (result.digits.size() > 1 && result.digits.back() == '0') result.digits.pop_back();
  return result;
}

}  // namespace

void append_quoted(std::string& out, std::string_view text) {
  out += '"';
  // Runs of characters written as they are go out in one append; long lists are mostly such runs.
  std::size_t run = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    // Takes eight plain bytes per step; otherwise the byte steps below handle one character and
    // the loop tries again.
    if (at + 8 <= text.size() && all_plain(eight_bytes(text, at))) {
      at += 8;
      continue;
    }
    const auto c = static_cast<unsigned char>(text[at]);
    if (kPlainByte[c]) {
      ++at;
      continue;
    }
    if (c >= 0x80) {
      // A well-formed sequence stays in the run and is copied unchanged.
      if (const std::size_t length = utf8_sequence_length(text.substr(at)); length != 0) {
        at += length;
        continue;
      }
    }
    out.append(text.data() + run, at - run);
    if (c >= 0x80) {
      // U+FFFD replaces each byte that starts no well-formed sequence, so what is appended is
      // UTF-8 whatever the input.
      out += "\xEF\xBF\xBD";
    } else {
      append_escaped_byte(out, c);
    }
    run = ++at;
  }
  out.append(text.data() + run, text.size() - run);
  out += '"';
}

void append_ascii_only(std::string& out, std::string_view json) {
  std::size_t run = 0;
  std::size_t at = 0;
  const auto escape = [&out](char32_t unit) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 0xf];
  };
  while (at < json.size()) {
    if (at + 8 <= json.size() && (eight_bytes(json, at) & kHighBits) == 0) {
      at += 8;
      continue;
    }
    const auto lead = static_cast<unsigned char>(json[at]);
    if (lead < 0x80) {
      ++at;
      continue;
    }
    out.append(json.data() + run, at - run);
    const std::size_t length = utf8_sequence_length(json.substr(at));
    if (length == 0) {
      escape(0xFFFD);
      ++at;
    } else {
      // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for lengths 2, 3 and
      // 4.
      char32_t code = lead & (0x7F >> length);
      for (std::size_t i = 1; i < length; ++i) code = code << 6 | (static_cast<unsigned char>(json[at + i]) & 0x3F);
      if (code > 0xFFFF) {
        escape(0xD800 + ((code - 0x10000) >> 10));
        escape(0xDC00 + ((code - 0x10000) & 0x3FF));
      } else {
        escape(code);
      }
      at += length;
    }
    run = at;
  }
  out.append(json.data() + run, json.size() - run);
}

std::string quoted_list(const std::vector<std::string>& texts) {
  std::string list = "[";
  for (const auto& text : texts) {
    // Each quoted element adds at least its two quotes, so a length above 1 means one was written.
    if (list.size() > 1) {
      list += ", ";
    }
    append_quoted(list, text);
  }
  return list + "]";
}

std::string quoted(std::string_view text) {
  std::string out;
  append_quoted(out, text);
  return out;
}

void append_float(std::string& out, double value) {
  // JSON has no NaN or infinity.
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // signbit() also catches negative zero, which comes out as "-0.0".
  if (std::signbit(value)) out += '-';
  if (value == 0) {
    out += "0.0";
    return;
  }
  auto [digits, exponent] = shortest_decimal(std::fabs(value));
  auto count = static_cast<int>(digits.size());
  if (exponent >= 0 && exponent <= 15) {
    // 1500 has digits "15" and exponent 3: two zeros fill the whole part, giving "1500.0"; 12.5
    // takes the other branch.
    if (count <= exponent + 1) {
      out += digits;
      out.append(static_cast<std::size_t>(exponent + 1 - count), '0');
      out += ".0";
    } else {
      out.append(digits, 0, static_cast<std::size_t>(exponent + 1));
      out += '.';
      out.append(digits, static_cast<std::size_t>(exponent + 1));
    }
  } else if (exponent < 0 && exponent >= -5) {
    // 0.00001 has exponent -5 and gets four zeros after the point; 0.000001 is written as "1e-6".
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
  } else {
    out += digits[0];
    if (count > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += exponent < 0 ? "e-" : "e+";
    out += std::to_string(std::abs(exponent));
  }
}

std::string format_float(double value) {
  std::string out;
  append_float(out, value);
  return out;
}

void Writer::new_line() {
  if (layout_ != Layout::Pretty) return;
  out_ += '\n';
  out_.append(frames_.size() * 2, ' ');
}

void Writer::before_value() {
  // At the top level nothing is needed, and in an object key() has already placed the comma and
  // the line break.
  if (frames_.empty() || !frames_.back().is_array) return;
  if (!frames_.back().empty) out_ += ',';
  frames_.back().empty = false;
  new_line();
}

void Writer::null() {
  before_value();
  out_ += "null";
}

void Writer::boolean(bool value) {
  before_value();
  out_ += value ? "true" : "false";
}

void Writer::unsigned_integer(std::uint64_t value) {
  before_value();
  char digits[20];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out_.append(digits, static_cast<std::size_t>(end - digits));
}

void Writer::floating(double value) {
  before_value();
  append_float(out_, value);
}

void Writer::string(std::string_view text) {
  before_value();
  append_quoted(out_, text);
}

void Writer::begin_object() {
  before_value();
  out_ += '{';
  frames_.push_back({false});
}

void Writer::key(std::string_view name) {
  // An object must be open, since its frame is read unchecked.
  if (!frames_.back().empty) out_ += ',';
  frames_.back().empty = false;
  new_line();
  append_quoted(out_, name);
  out_ += layout_ == Layout::Pretty ? ": " : ":";
}

void Writer::end_object() {
  bool empty = frames_.back().empty;
  // Popped before new_line(), so that the bracket lines up with the level outside; an empty object
  // stays "{}".
  frames_.pop_back();
  if (!empty) new_line();
  out_ += '}';
}

void Writer::begin_array() {
  before_value();
  out_ += '[';
  frames_.push_back({true});
}

void Writer::end_array() {
  bool empty = frames_.back().empty;
  frames_.pop_back();
  if (!empty) new_line();
  out_ += ']';
}

void Writer::fail(Error error) {
  if (!error_) error_ = std::move(error);
}

Outcome<std::string> Writer::finish() && {
  if (error_) return std::move(*error_);
  return std::move(out_);
}

}  // namespace vd::records::json
