#include "engine/probe/ytdlp_json.h"

#include <algorithm>
#include <string>

#include <re2/re2.h>

namespace vd::engine::probe {

namespace {

using json = nlohmann::json;

// Builds nothing; remembers where and why the parser stopped. Run only on text that already failed to parse, to
// learn the position of any error, a number too large for a double included.
class ErrorLocator final : public nlohmann::json_sax<json> {
 public:
  bool null() override { return true; }
  bool boolean(bool /*unused*/) override { return true; }
  bool number_integer(number_integer_t /*unused*/) override { return true; }
  bool number_unsigned(number_unsigned_t /*unused*/) override { return true; }
  bool number_float(number_float_t /*unused*/, const string_t& /*unused*/) override { return true; }
  bool string(string_t& /*unused*/) override { return true; }
  bool binary(binary_t& /*unused*/) override { return true; }
  bool start_object(std::size_t /*unused*/) override { return true; }
  bool key(string_t& /*unused*/) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t /*unused*/) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t position, const std::string& /*unused*/, const json::exception& error) override {
    position_ = position;
    what_ = error.what();
    return false;
  }

  [[nodiscard]] std::size_t position() const { return position_; }
  [[nodiscard]] const std::string& what() const { return what_; }

 private:
  std::size_t position_ = 0;
  std::string what_ = "unknown JSON error";
};

// nlohmann's parse errors read "[json.exception.parse_error.101] parse error at line L, column C: description";
// its other errors ("[json.exception.out_of_range.406] number overflow parsing '...'") carry no position, which is
// then counted from the byte offset.
JsonSyntaxError syntax_error(std::string_view text) {
  ErrorLocator locator;
  json::sax_parse(text, &locator);
  static const RE2 kPositioned(R"((?s)at line (\d+), column (\d+): (.*))");
  static const RE2 kDescribed(R"((?s)^\[json\.exception\.[a-z_]+\.\d+\] (.*))");
  JsonSyntaxError result;
  if (RE2::PartialMatch(locator.what(), kPositioned, &result.line, &result.column, &result.message)) {
    return result;
  }
  if (!RE2::FullMatch(locator.what(), kDescribed, &result.message)) {
    result.message = locator.what();
  }
  const std::string_view before = text.substr(0, std::min(locator.position(), text.size()));
  const auto last_break = before.rfind('\n');
  result.line = static_cast<std::size_t>(std::ranges::count(before, '\n')) + 1;
  result.column = last_break == std::string_view::npos ? before.size() : before.size() - last_break - 1;
  return result;
}

}  // namespace

std::expected<nlohmann::json, JsonSyntaxError> parse_ytdlp_json(std::string_view text) {
  auto value = json::parse(text, nullptr, false);
  if (value.is_discarded()) {
    return std::unexpected(syntax_error(text));
  }
  return value;
}

const nlohmann::json* json_member(const nlohmann::json& value, std::string_view key) {
  if (!value.is_object()) {
    return nullptr;
  }
  const auto found = value.find(std::string(key));
  return found == value.end() ? nullptr : &*found;
}

std::optional<std::string> text_member(const nlohmann::json& value, std::string_view key) {
  const nlohmann::json* member = json_member(value, key);
  if (member == nullptr || !member->is_string()) {
    return std::nullopt;
  }
  return member->get<std::string>();
}

std::optional<std::uint64_t> count_member(const nlohmann::json& value, std::string_view key) {
  const nlohmann::json* member = json_member(value, key);
  if (member == nullptr || !member->is_number_unsigned()) {
    return std::nullopt;
  }
  return member->get<std::uint64_t>();
}

}  // namespace vd::engine::probe
