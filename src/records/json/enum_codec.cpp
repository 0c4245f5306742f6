/*
 * Finds which accepted enumeration name the input holds and yields its position in the list, which
 * Codec<E> turns into the enumerator. The name may come as a string or as the only key of an
 * object whose value is null. Text is consumed token by token and a parsed value is inspected in
 * place, but both look the name up through match, so an unknown name gives the same message.
 */
#include "records/json/enum_codec.h"

#include <algorithm>
#include <string>

namespace vd::records::json {
namespace {

// The comparison is exact, case included. With `a` and `b` accepted, `c` fails as: unknown variant
// `c`, expected one of `a`, `b`.
Status match(std::span<const std::string_view> accepted, std::string_view name, std::size_t& index) {
  auto found = std::find(accepted.begin(), accepted.end(), name);
  if (found != accepted.end()) {
    index = static_cast<std::size_t>(found - accepted.begin());
    return {};
  }
  std::string expected = "one of ";
  for (std::size_t i = 0; i < accepted.size(); ++i) {
    if (i > 0) expected += ", ";
    expected += '`';
    expected += accepted[i];
    expected += '`';
  }
  return custom("unknown variant `" + std::string(name) + "`, expected " + expected);
}

// The caller must have peeked the opening quote without eating it, because the first step here
// drops one character.
Status read_name(TextReader& r, std::span<const std::string_view> accepted, std::size_t& index) {
  r.eat();
  std::string name;
  if (auto s = r.parse_string(name); !s) return s;
  if (auto s = match(accepted, name, index); !s) return r.fix_position(std::move(s).error());
  return {};
}

// {"name": null}: one member whose value is null.
Status read_object_form(TextReader& r, std::span<const std::string_view> accepted, std::size_t& index) {
  auto key = r.peek_nonblank();
  if (!key) return r.peek_error(Syntax::EofWhileParsingObject);
  if (*key == '}') return r.peek_error(Syntax::ExpectedSomeValue);
  if (*key != '"') return r.peek_error(Syntax::KeyMustBeAString);
  if (auto s = read_name(r, accepted, index); !s) return s;
  if (auto s = r.object_colon(); !s) return s;
  auto value = r.peek_nonblank();
  if (!value) return r.peek_error(Syntax::EofWhileParsingValue);
  if (*value != 'n') return r.invalid_type_here("unit");
  r.eat();
  return r.parse_ident("ull");
}

}  // namespace

Status read_variant(TextReader& r, std::span<const std::string_view> accepted, std::size_t& index) {
  auto c = r.peek_nonblank();
  if (!c) return r.peek_error(Syntax::EofWhileParsingValue);
  if (*c == '"') return read_name(r, accepted, index);
  if (*c != '{') return r.peek_error(Syntax::ExpectedSomeValue);
  if (auto s = r.enter(); !s) return s;
  r.eat();
  Status variant = read_object_form(r, accepted, index);
  // Leaving before the result is checked keeps enter and leave paired when the member fails to
  // read.
  r.leave();
  if (!variant) return variant;
  auto close = r.peek_nonblank();
  if (!close) return r.error(Syntax::EofWhileParsingObject);
  // A second member is refused here, since its comma is not the closing brace.
  if (*close != '}') return r.error(Syntax::ExpectedSomeValue);
  r.eat();
  return {};
}

Status read_variant(const Value& v, std::span<const std::string_view> accepted, std::size_t& index) {
  if (v.is_string()) return match(accepted, v.get_ref<const std::string&>(), index);
  if (!v.is_object()) return invalid_type(found_in(v), "string or map");
  // This also rejects the empty object, so begin() below refers to a real member.
  if (v.size() != 1) return invalid_value(Found::map(), "map with a single key");
  auto member = v.begin();
  if (auto s = match(accepted, member.key(), index); !s) return s;
  if (!member.value().is_null()) return invalid_type(found_in(member.value()), "unit");
  return {};
}

}  // namespace vd::records::json
