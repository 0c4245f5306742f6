#pragma once

#include <string>
#include <string_view>

#include "records/json/codec.h"
#include "records/json/enum_codec.h"
#include "records/json/record.h"

// Whole documents: a value to pretty or compact text, and back from text, bytes or an already parsed value.
// Records are declared with record.h, enumerations with enum_codec.h; lists and optionals of them just work.
namespace vd::records::json {

template <class T>
Outcome<std::string> to_text(const T& value, Layout layout) {
  Writer writer(layout);
  Codec<T>::write(writer, value);
  return std::move(writer).finish();
}

// Two-blank indentation, LF line breaks, no line break at the end (files).
template <class T>
Outcome<std::string> to_pretty(const T& value) {
  return to_text(value, Layout::Pretty);
}

// No whitespace outside strings (command results, event payloads, request bodies).
template <class T>
Outcome<std::string> to_compact(const T& value) {
  return to_text(value, Layout::Compact);
}

namespace detail {

template <class T>
Outcome<T> read_document(std::string_view input, TextReader::Input kind) {
  TextReader reader(input, kind);
  T value{};
  if (auto s = Codec<T>::read(reader, value); !s) return std::move(s).error();
  if (auto s = reader.end_document(); !s) return std::move(s).error();
  return value;
}

}  // namespace detail

// A document that its caller has already read as UTF-8 text; errors end in " at line {} column {}".
template <class T>
Outcome<T> from_text(std::string_view text) {
  return detail::read_document<T>(text, TextReader::Input::Text);
}

// Raw bytes; every string kept must also be UTF-8 ("invalid unicode code point").
template <class T>
Outcome<T> from_bytes(std::string_view bytes) {
  return detail::read_document<T>(bytes, TextReader::Input::Bytes);
}

// An already parsed value (command arguments); errors carry no position.
template <class T>
Outcome<T> from_value(const Value& value) {
  T result{};
  if (auto s = Codec<T>::read(value, result); !s) return std::move(s).error();
  return result;
}

}  // namespace vd::records::json
