#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

#include "records/json/codec.h"

// Enumerations without payload, written as the JSON string of their name.
//
//   template <>
//   struct vd::records::json::EnumNames<Format> {
//     static constexpr std::array<std::string_view, 2> names = {"video", "audioonly"};   // by value, written
//     // Optional: the names read, in the order "unknown variant" lists them, when they differ from `names`.
//     static constexpr std::array<std::pair<std::string_view, Format>, 3> read_names = {...};
//   };
//
// Reading takes the name as a string, or (text readers) an object {"name": null}; through the value reader an
// object with one member whose value is null.
namespace vd::records::json {

template <class E>
struct EnumNames;

template <class E>
concept EnumType = std::is_enum_v<E> && requires { EnumNames<E>::names; };

// The position of the variant read among `accepted`.
Status read_variant(TextReader& r, std::span<const std::string_view> accepted, std::size_t& index);
Status read_variant(const Value& v, std::span<const std::string_view> accepted, std::size_t& index);

template <EnumType E>
struct Codec<E> {
  static void write(Writer& w, E value) {
    w.string(EnumNames<E>::names[static_cast<std::size_t>(value)]);
  }

  static Status read(TextReader& r, E& out) { return read_from(r, out); }
  static Status read(const Value& v, E& out) { return read_from(v, out); }

 private:
  static constexpr auto kAccepted = [] {
    if constexpr (requires { EnumNames<E>::read_names; }) {
      return EnumNames<E>::read_names;
    } else {
      constexpr auto& names = EnumNames<E>::names;
      return [&]<std::size_t... I>(std::index_sequence<I...>) {
        return std::array<std::pair<std::string_view, E>, sizeof...(I)>{std::pair{names[I], static_cast<E>(I)}...};
      }(std::make_index_sequence<names.size()>{});
    }
  }();

  static constexpr auto kAcceptedNames = [] {
    std::array<std::string_view, kAccepted.size()> names{};
    for (std::size_t i = 0; i < names.size(); ++i) names[i] = kAccepted[i].first;
    return names;
  }();

  template <class Source>
  static Status read_from(Source& source, E& out) {
    std::size_t index = 0;
    if (auto s = read_variant(source, kAcceptedNames, index); !s) return s;
    out = kAccepted[index].second;
    return {};
  }
};

}  // namespace vd::records::json
