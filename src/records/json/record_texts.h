#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "records/json/record.h"

// Bounds on the texts a record holds, for records read from outside: every string and path inside it, in
// optionals, lists and nested records, walked by the record's own field table.
namespace vd::records::json {

template <RecordType T>
std::optional<std::string_view> field_with_text_over(const T& record, std::size_t max_bytes);

namespace detail {

template <class T>
inline constexpr bool kIsVector = false;
template <class T>
inline constexpr bool kIsVector<std::vector<T>> = true;

template <class M>
std::optional<std::string_view> text_over_in(const M& value, std::string_view key, std::size_t max_bytes) {
  if constexpr (std::is_same_v<M, std::string>) {
    if (value.size() > max_bytes) return key;
  } else if constexpr (std::is_same_v<M, std::filesystem::path>) {
    if (value.native().size() > max_bytes) return key;
  } else if constexpr (kIsOptional<M>) {
    if (value) return text_over_in(*value, key, max_bytes);
  } else if constexpr (kIsVector<M>) {
    for (const auto& element : value) {
      if (auto found = text_over_in(element, key, max_bytes)) return found;
    }
  } else if constexpr (RecordType<M>) {
    return field_with_text_over(value, max_bytes);
  }
  return std::nullopt;
}

}  // namespace detail

// The key of the first field (the innermost one, for nested records) holding a text of more than `max_bytes`
// bytes, or none when every text is within it.
template <RecordType T>
std::optional<std::string_view> field_with_text_over(const T& record, std::size_t max_bytes) {
  std::optional<std::string_view> found;
  std::apply(
      [&](const auto&... field) {
        ((found = found ? found : detail::text_over_in(record.*field.member, field.key, max_bytes)), ...);
      },
      Record<T>::fields);
  return found;
}

}  // namespace vd::records::json
