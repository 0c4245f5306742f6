#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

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

// The compact form of a list, the same text as to_compact(list), its elements written by `parts` threads at once
// (for long lists). The first element that cannot be written fails it, as it would fail to_compact.
template <class T>
Outcome<std::string> to_compact_in_parts(const std::vector<T>& list, std::size_t parts) {
  if (parts < 2 || list.size() < 2 * parts) return to_compact(list);
  std::vector<std::optional<Outcome<std::string>>> texts(parts);
  const auto write_part = [&list, &texts, parts](std::size_t part) {
    try {
      Writer writer(Layout::Compact);
      writer.begin_array();
      for (std::size_t at = part * list.size() / parts; at < (part + 1) * list.size() / parts; ++at) {
        Codec<T>::write(writer, list[at]);
      }
      writer.end_array();
      texts[part] = std::move(writer).finish();
    } catch (const std::exception& error) {
      texts[part] = Outcome<std::string>(Error{error.what()});
    }
  };
  {
    std::vector<std::jthread> writers;
    for (std::size_t part = 1; part < parts; ++part) {
      try {
        writers.emplace_back(write_part, part);
      } catch (const std::system_error&) {
        write_part(part);
      }
    }
    write_part(0);
  }
  // Each part is a list of its own elements; the answer is their insides joined.
  std::size_t size = 0;
  for (const auto& text : texts) {
    if (!*text) return text->error();
    size += text->value().size();
  }
  std::string out;
  out.reserve(size);
  out += '[';
  for (const auto& text : texts) {
    if (out.size() > 1) out += ',';
    out.append(text->value(), 1, text->value().size() - 2);
  }
  out += ']';
  return out;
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
