#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "records/json/error.h"
#include "records/json/messages.h"
#include "records/json/text_reader.h"
#include "records/json/utc_time.h"
#include "records/json/writer.h"

// How each type of value is written and read. A codec has
//   static constexpr std::string_view expected;                   // "a string", "u32", ...
//   static void write(Writer&, const T&);
//   static Status read(TextReader&, T& out);                       // text and byte readers
//   static Status read(const Value&, T& out);                      // value reader
// Records (record.h) and enumerations (enum_codec.h) have their own generic codecs.
namespace vd::records::json {

// The parsed form the value reader takes (command arguments).
using Value = nlohmann::ordered_json;

[[nodiscard]] Found found_in(const Value& value);

template <class T>
struct Codec;

template <>
struct Codec<std::string> {
  static constexpr std::string_view expected = "a string";
  static void write(Writer& w, const std::string& value) { w.string(value); }
  static Status read(TextReader& r, std::string& out);
  static Status read(const Value& v, std::string& out);
};

template <>
struct Codec<std::filesystem::path> {
  static constexpr std::string_view expected = "path string";
  // A path that is not UTF-8 fails the whole document with "path contains invalid UTF-8 characters".
  static void write(Writer& w, const std::filesystem::path& value);
  static Status read(TextReader& r, std::filesystem::path& out);
  static Status read(const Value& v, std::filesystem::path& out);
};

template <>
struct Codec<bool> {
  static constexpr std::string_view expected = "a boolean";
  static void write(Writer& w, bool value) { w.boolean(value); }
  static Status read(TextReader& r, bool& out);
  static Status read(const Value& v, bool& out);
};

// Unsigned integers of a given width; `expected` names the width as the messages do.
template <class T, std::uint64_t Max, const std::string_view& Expected>
struct UnsignedCodec {
  static constexpr std::string_view expected = Expected;
  static void write(Writer& w, T value) { w.unsigned_integer(value); }
  static Status read(TextReader& r, T& out);
  static Status read(const Value& v, T& out);
};

inline constexpr std::string_view kU32 = "u32";
inline constexpr std::string_view kU64 = "u64";
inline constexpr std::string_view kUsize = "usize";

template <>
struct Codec<std::uint32_t> : UnsignedCodec<std::uint32_t, UINT32_MAX, kU32> {};
template <>
struct Codec<std::uint64_t> : UnsignedCodec<std::uint64_t, UINT64_MAX, kU64> {};
// std::size_t is std::uint64_t here; a field of pointer width names this codec in its declaration.
using UsizeCodec = UnsignedCodec<std::size_t, SIZE_MAX, kUsize>;

template <>
struct Codec<double> {
  static constexpr std::string_view expected = "f64";
  static void write(Writer& w, double value) { w.floating(value); }
  static Status read(TextReader& r, double& out);
  static Status read(const Value& v, double& out);
};

template <>
struct Codec<UtcTime> {
  static constexpr std::string_view expected = "an RFC 3339 formatted date and time string";
  static void write(Writer& w, UtcTime value) { w.string(format_rfc3339(value)); }
  static Status read(TextReader& r, UtcTime& out);
  static Status read(const Value& v, UtcTime& out);
};

// Absent is null; null reads as absent, anything else as the inner value.
template <class T>
struct Codec<std::optional<T>> {
  static void write(Writer& w, const std::optional<T>& value) {
    if (value) {
      Codec<T>::write(w, *value);
    } else {
      w.null();
    }
  }

  static Status read(TextReader& r, std::optional<T>& out) {
    if (r.peek_nonblank() == 'n') {
      r.eat();
      out.reset();
      return r.parse_ident("ull");
    }
    return Codec<T>::read(r, out.emplace());
  }

  static Status read(const Value& v, std::optional<T>& out) {
    if (v.is_null()) {
      out.reset();
      return {};
    }
    return Codec<T>::read(v, out.emplace());
  }
};

template <class T>
struct Codec<std::vector<T>> {
  static constexpr std::string_view expected = "a sequence";

  static void write(Writer& w, const std::vector<T>& values) {
    w.begin_array();
    for (const T& value : values) Codec<T>::write(w, value);
    w.end_array();
  }

  static Status read(TextReader& r, std::vector<T>& out) {
    auto c = r.peek_nonblank();
    if (!c) return r.peek_error(Syntax::EofWhileParsingValue);
    if (*c != '[') return r.invalid_type_here(expected);
    if (auto s = r.enter(); !s) return s;
    r.eat();
    Status elements = read_elements(r, out);
    r.leave();
    Status end = r.end_array();
    if (!elements) return r.fix_position(std::move(elements).error());
    return end;
  }

  static Status read(const Value& v, std::vector<T>& out) {
    if (!v.is_array()) return invalid_type(found_in(v), expected);
    out.clear();
    for (const Value& element : v) {
      if (auto s = Codec<T>::read(element, out.emplace_back()); !s) return s;
    }
    return {};
  }

 private:
  static Status read_elements(TextReader& r, std::vector<T>& out) {
    out.clear();
    bool first = true;
    while (true) {
      auto more = r.next_element(first);
      if (!more) return std::move(more).error();
      if (!*more) return {};
      if (auto s = Codec<T>::read(r, out.emplace_back()); !s) return s;
    }
  }
};

// Reads a number token (the sign included) for the numeric codecs; other values fail as invalid types.
Outcome<Number> read_number(TextReader& r, std::string_view expected);
Outcome<Number> read_number(const Value& v, std::string_view expected);
// The unsigned value of a number within `max`, or the invalid-type or invalid-value error.
Status to_unsigned(const Number& number, std::uint64_t max, std::string_view expected, std::uint64_t& out);

template <class T, std::uint64_t Max, const std::string_view& Expected>
Status UnsignedCodec<T, Max, Expected>::read(TextReader& r, T& out) {
  auto number = read_number(r, expected);
  if (!number) return std::move(number).error();
  std::uint64_t value = 0;
  if (auto s = to_unsigned(*number, Max, expected, value); !s) return r.fix_position(std::move(s).error());
  out = static_cast<T>(value);
  return {};
}

template <class T, std::uint64_t Max, const std::string_view& Expected>
Status UnsignedCodec<T, Max, Expected>::read(const Value& v, T& out) {
  auto number = read_number(v, expected);
  if (!number) return std::move(number).error();
  std::uint64_t value = 0;
  if (auto s = to_unsigned(*number, Max, expected, value); !s) return s;
  out = static_cast<T>(value);
  return {};
}

}  // namespace vd::records::json
