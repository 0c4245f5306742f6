#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "records/json/codec.h"

// The record binder: a record declares its fields once, as a table, and one generic reader and writer walk it.
//
//   struct Capture { std::string page_url; std::optional<std::string> note; std::vector<std::string> tags; };
//
//   template <>
//   struct vd::records::json::Record<Capture> {
//     static constexpr std::string_view name = "Capture";       // "struct Capture" in messages
//     static constexpr auto fields = std::tuple{
//         required("page_url", &Capture::page_url),
//         nullable("note", &Capture::note),                      // written as null when absent
//         defaulted("tags", &Capture::tags).omit_when_empty(),
//     };
//   };
//
//   auto text = json::to_compact(capture);                       // json.h
//   auto back = json::from_text<Capture>(*text);
//
// The rules of a field (its member type decides whether null reads as absent: only std::optional accepts null):
//   required(key, m)          missing key: "missing field"; array ends before it: "invalid length"; always written
//   defaulted(key, m[, d])    missing key or array ends before it: the default (d, a callable giving it, or
//                             a value-initialised member); always written
//   nullable(key, m)          optional member; missing key: absent; array ends before it: "invalid length";
//                             written as null when absent
//   omittable(key, m)         optional member; missing key or array ends before it: absent; left out when absent
//   .omit_when_empty()        left out when the optional is absent or the container is empty
// A codec other than the member type's own is named first: required<UsizeCodec>("max", &Settings::max).
//
// Reading takes the object form (keys in any order; unknown keys skipped, a key given twice refused) and the
// array form (values in field order). Through the value reader an array longer than the record fails with
// "invalid length {n}, expected fewer elements in array"; through the text readers with "trailing characters".
namespace vd::records::json {

template <class T>
struct Record;

template <class T>
concept RecordType = requires {
  Record<T>::name;
  Record<T>::fields;
};

enum class Missing : std::uint8_t { Fails, TakesDefault };

// The default of a defaulted field that names none: the member's value-initialised state.
struct ValueInitialized {};

template <class R, class M, class C, class D>
struct Field {
  using Member = M;
  using CodecType = C;

  std::string_view key;
  M R::*member;
  Missing missing;
  bool array_may_end_before;
  bool written_when_empty;
  D default_value;

  [[nodiscard]] constexpr Field omit_when_empty() const {
    Field field = *this;
    field.written_when_empty = false;
    return field;
  }

  [[nodiscard]] M make_default() const {
    if constexpr (std::is_same_v<D, ValueInitialized>) {
      return M{};
    } else if constexpr (std::is_invocable_v<const D&>) {
      return M(default_value());
    } else {
      return M(default_value);
    }
  }

  [[nodiscard]] bool is_written(const R& record) const {
    if (written_when_empty) return true;
    const M& value = record.*member;
    if constexpr (requires { value.has_value(); }) {
      return value.has_value();
    } else if constexpr (requires { value.empty(); }) {
      return !value.empty();
    } else {
      return true;
    }
  }
};

namespace detail {

template <class C, class M>
using CodecFor = std::conditional_t<std::is_void_v<C>, Codec<M>, C>;

template <class T>
inline constexpr bool kIsOptional = false;
template <class T>
inline constexpr bool kIsOptional<std::optional<T>> = true;

}  // namespace detail

template <class C = void, class R, class M>
constexpr auto required(std::string_view key, M R::*member) {
  return Field<R, M, detail::CodecFor<C, M>, ValueInitialized>{key, member, Missing::Fails, false, true, {}};
}

template <class C = void, class R, class M, class D = ValueInitialized>
constexpr auto defaulted(std::string_view key, M R::*member, D default_value = {}) {
  return Field<R, M, detail::CodecFor<C, M>, D>{key, member, Missing::TakesDefault, true, true, default_value};
}

template <class C = void, class R, class M>
constexpr auto nullable(std::string_view key, M R::*member) {
  static_assert(detail::kIsOptional<M>, "a nullable field is a std::optional");
  return Field<R, M, detail::CodecFor<C, M>, ValueInitialized>{key, member, Missing::TakesDefault, false, true, {}};
}

template <class C = void, class R, class M>
constexpr auto omittable(std::string_view key, M R::*member) {
  static_assert(detail::kIsOptional<M>, "an omittable field is a std::optional");
  return Field<R, M, detail::CodecFor<C, M>, ValueInitialized>{key, member, Missing::TakesDefault, true, false, {}};
}

// The generic codec of every declared record.
template <RecordType T>
struct Codec<T> {
  static constexpr const auto& fields = Record<T>::fields;
  static constexpr std::size_t kCount = std::tuple_size_v<std::remove_cvref_t<decltype(Record<T>::fields)>>;

  static std::string expected() { return "struct " + std::string(Record<T>::name); }

  static void write(Writer& w, const T& record) {
    w.begin_object();
    std::apply([&](const auto&... field) { (write_field(w, field, record), ...); }, fields);
    w.end_object();
  }

  static Status read(TextReader& r, T& out) {
    auto c = r.peek_nonblank();
    if (!c) return r.peek_error(Syntax::EofWhileParsingValue);
    if (*c != '[' && *c != '{') return r.invalid_type_here(expected());
    if (auto s = r.enter(); !s) return s;
    r.eat();
    bool array = *c == '[';
    Status members = array ? read_array(r, out) : read_object(r, out);
    r.leave();
    Status end = array ? r.end_array() : r.end_object();
    if (!members) return r.fix_position(std::move(members).error());
    return end;
  }

  static Status read(const Value& v, T& out) {
    if (v.is_object()) return read_object(v, out);
    if (v.is_array()) return read_array(v, out);
    return invalid_type(found_in(v), expected());
  }

 private:
  using Seen = std::array<bool, kCount>;

  static constexpr auto kKeys =
      std::apply([](const auto&... field) { return std::array<std::string_view, kCount>{field.key...}; }, fields);

  static std::size_t index_of(std::string_view key) {
    for (std::size_t i = 0; i < kCount; ++i) {
      if (kKeys[i] == key) return i;
    }
    return kCount;
  }

  // Calls f(field) for the field at a position known only at run time.
  template <class F>
  static Status with_field(std::size_t index, F&& f) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      Status result;
      (void)((index == I ? (result = f(std::get<I>(fields)), true) : false) || ...);
      return result;
    }(std::make_index_sequence<kCount>{});
  }

  template <class Source>
  static Status read_field(std::size_t index, Source& source, T& out) {
    return with_field(index, [&](const auto& field) {
      using C = typename std::remove_cvref_t<decltype(field)>::CodecType;
      return C::read(source, out.*field.member);
    });
  }

  template <class FieldT>
  static void write_field(Writer& w, const FieldT& field, const T& record) {
    if (!field.is_written(record)) return;
    w.key(field.key);
    FieldT::CodecType::write(w, record.*field.member);
  }

  // At the end of the object form: the first missing field without a default fails, the others take theirs.
  static Status finish_object(const Seen& seen, T& out) {
    for (std::size_t index = 0; index < kCount; ++index) {
      if (seen[index]) continue;
      Status field = with_field(index, [&](const auto& f) -> Status {
        if (f.missing == Missing::Fails) return missing_field(f.key);
        out.*f.member = f.make_default();
        return {};
      });
      if (!field) return field;
    }
    return {};
  }

  static std::string length_expected() { return expected() + " with " + std::to_string(kCount) + " elements"; }

  // The array form ends before a field: its default, or "invalid length".
  static Status ended_before(std::size_t index, T& out) {
    return with_field(index, [&](const auto& f) -> Status {
      if (!f.array_may_end_before) return invalid_length(index, length_expected());
      out.*f.member = f.make_default();
      return {};
    });
  }

  static Status read_object(TextReader& r, T& out) {
    Seen seen{};
    bool first = true;
    std::string key;
    while (true) {
      auto more = r.next_key(first, key);
      if (!more) return std::move(more).error();
      if (!*more) break;
      std::size_t index = index_of(key);
      if (index < kCount && seen[index]) return duplicate_field(key);
      if (auto s = r.object_colon(); !s) return s;
      Status value = index < kCount ? read_field(index, r, out) : r.skip_value();
      if (!value) return value;
      if (index < kCount) seen[index] = true;
    }
    return finish_object(seen, out);
  }

  static Status read_array(TextReader& r, T& out) {
    bool first = true;
    for (std::size_t index = 0; index < kCount; ++index) {
      auto more = r.next_element(first);
      if (!more) return std::move(more).error();
      Status field = *more ? read_field(index, r, out) : ended_before(index, out);
      if (!field) return field;
    }
    return {};
  }

  static Status read_object(const Value& v, T& out) {
    Seen seen{};
    for (const auto& [key, value] : v.items()) {
      std::size_t index = index_of(key);
      if (index == kCount) continue;
      if (seen[index]) return duplicate_field(key);
      if (auto s = read_field(index, value, out); !s) return s;
      seen[index] = true;
    }
    return finish_object(seen, out);
  }

  static Status read_array(const Value& v, T& out) {
    for (std::size_t index = 0; index < kCount; ++index) {
      Status field = index < v.size() ? read_field(index, v[index], out) : ended_before(index, out);
      if (!field) return field;
    }
    if (v.size() > kCount) return invalid_length(v.size(), "fewer elements in array");
    return {};
  }
};

}  // namespace vd::records::json
