/*
 * Reads strings, paths, booleans, numbers and times from JSON, and writes paths. Each type has two
 * readers: the text one peeks at the first nonblank character to choose between taking the token
 * and failing, the other checks the kind of an already parsed value. Both fill the same output and
 * use the same expected wording in type errors. A conversion error found after a text token has
 * been consumed goes through fix_position, while errors from parsed values carry no position.
 */
#include "records/json/codec.h"

#include "records/json/utf8.h"

namespace vd::records::json {
namespace {

// Reads a string token, or fails as an invalid type naming `expected`.
Status read_string_token(TextReader& r, std::string& out, std::string_view expected) {
  auto c = r.peek_nonblank();
  if (!c) return r.peek_error(Syntax::EofWhileParsingValue);
  // The quote is only peeked at until this check has passed, so invalid_type_here still has the
  // whole offending token ahead of it.
  if (*c != '"') return r.invalid_type_here(expected);
  r.eat();
  return r.parse_string(out);
}

Status read_string_value(const Value& v, std::string& out, std::string_view expected) {
  if (!v.is_string()) return invalid_type(found_in(v), expected);
  out = v.get_ref<const std::string&>();
  return {};
}

Status to_time(std::string_view text, UtcTime& out) {
  auto time = parse_rfc3339(text);
  if (!time) return std::move(time).error();
  out = *time;
  return {};
}

}  // namespace

Found found_in(const Value& value) {
  switch (value.type()) {
    case Value::value_t::null: return Found::null();
    case Value::value_t::boolean: return Found::boolean(value.get<bool>());
    case Value::value_t::number_unsigned: return Found::unsigned_integer(value.get<std::uint64_t>());
    case Value::value_t::number_integer: {
      auto number = value.get<std::int64_t>();
      // A parsed value can hold a non-negative number as signed; a 5 stored that way is described
      // just like a 5 stored as unsigned.
      if (number >= 0) return Found::unsigned_integer(static_cast<std::uint64_t>(number));
      return Found::signed_integer(number);
    }
    case Value::value_t::number_float: return Found::floating(value.get<double>());
    case Value::value_t::string: return Found::string(value.get_ref<const std::string&>());
    case Value::value_t::array: return Found::sequence();
    // Objects land here, as would the library's binary and discarded kinds.
    default: return Found::map();
  }
}

Status Codec<std::string>::read(TextReader& r, std::string& out) { return read_string_token(r, out, expected); }
Status Codec<std::string>::read(const Value& v, std::string& out) { return read_string_value(v, out, expected); }

void Codec<std::filesystem::path>::write(Writer& w, const std::filesystem::path& value) {
  // A native path can hold arbitrary bytes but JSON text must be UTF-8. Since write returns no
  // status, the failure is left in the writer and surfaces when the document is finished.
  if (!is_valid_utf8(value.native())) {
    w.fail({std::string(kPathNotUtf8)});
    return;
  }
  w.string(value.native());
}

Status Codec<std::filesystem::path>::read(TextReader& r, std::filesystem::path& out) {
  std::string text;
  if (auto s = read_string_token(r, text, expected); !s) return s;
  out = std::move(text);
  return {};
}

Status Codec<std::filesystem::path>::read(const Value& v, std::filesystem::path& out) {
  std::string text;
  if (auto s = read_string_value(v, text, expected); !s) return s;
  out = std::move(text);
  return {};
}

Status Codec<bool>::read(TextReader& r, bool& out) {
  auto c = r.peek_nonblank();
  if (!c) return r.peek_error(Syntax::EofWhileParsingValue);
  if (*c != 't' && *c != 'f') return r.invalid_type_here(expected);
  r.eat();
  // The first letter settles the value and parse_ident must then match the rest, "rue" after a t.
  // The output is therefore already set when a token such as "trx" fails.
  out = *c == 't';
  return r.parse_ident(out ? "rue" : "alse");
}

Status Codec<bool>::read(const Value& v, bool& out) {
  if (!v.is_boolean()) return invalid_type(found_in(v), expected);
  out = v.get<bool>();
  return {};
}

Outcome<Number> read_number(TextReader& r, std::string_view expected) {
  auto c = r.peek_nonblank();
  if (!c) return r.peek_error(Syntax::EofWhileParsingValue);
  // The sign is consumed here and passed on as the argument, so for -5 parse_number starts at the
  // 5 with false.
  if (*c == '-') {
    r.eat();
    return r.parse_number(false);
  }
  if (*c >= '0' && *c <= '9') return r.parse_number(true);
  return r.invalid_type_here(expected);
}

Outcome<Number> read_number(const Value& v, std::string_view expected) {
  Number number{Number::Kind::Unsigned};
  switch (v.type()) {
    case Value::value_t::number_unsigned: number.unsigned_value = v.get<std::uint64_t>(); return number;
    case Value::value_t::number_integer:
      // Non-negative signed values become Unsigned, so Negative always means below zero here and
      // to_unsigned can refuse that kind without looking at the number.
      if (v.get<std::int64_t>() >= 0) {
        number.unsigned_value = static_cast<std::uint64_t>(v.get<std::int64_t>());
      } else {
        number.kind = Number::Kind::Negative;
        number.negative_value = v.get<std::int64_t>();
      }
      return number;
    case Value::value_t::number_float:
      number.kind = Number::Kind::Float;
      number.float_value = v.get<double>();
      return number;
    default: return invalid_type(found_in(v), expected);
  }
}

// An integer outside the range is an invalid value, but a Float is an invalid type whatever its
// size. With a max of 4294967295, both 4294967296 and -1 fail as values. The output is written
// only on success.
Status to_unsigned(const Number& number, std::uint64_t max, std::string_view expected, std::uint64_t& out) {
  switch (number.kind) {
    case Number::Kind::Unsigned:
      if (number.unsigned_value > max) return invalid_value(number.found(), expected);
      out = number.unsigned_value;
      return {};
    case Number::Kind::Negative: return invalid_value(number.found(), expected);
    case Number::Kind::Float: break;
  }
  return invalid_type(number.found(), expected);
}

Status Codec<double>::read(TextReader& r, double& out) {
  auto number = read_number(r, expected);
  if (!number) return std::move(number).error();
  switch (number->kind) {
    // All three kinds are accepted; integers beyond 2^53 may be rounded by the conversion to
    // double.
    case Number::Kind::Unsigned: out = static_cast<double>(number->unsigned_value); break;
    case Number::Kind::Negative: out = static_cast<double>(number->negative_value); break;
    case Number::Kind::Float: out = number->float_value; break;
  }
  return {};
}

Status Codec<double>::read(const Value& v, double& out) {
  if (!v.is_number()) return invalid_type(found_in(v), expected);
  out = v.get<double>();
  return {};
}

Status Codec<UtcTime>::read(TextReader& r, UtcTime& out) {
  std::string text;
  if (auto s = read_string_token(r, text, expected); !s) return s;
  // The string itself was well formed and is already consumed, so a text that is not a time needs
  // its position added here.
  if (auto s = to_time(text, out); !s) return r.fix_position(std::move(s).error());
  return {};
}

Status Codec<UtcTime>::read(const Value& v, UtcTime& out) {
  std::string text;
  if (auto s = read_string_value(v, text, expected); !s) return s;
  return to_time(text, out);
}

}  // namespace vd::records::json
