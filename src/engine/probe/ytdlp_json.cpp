#include "engine/probe/ytdlp_json.h"

#include <re2/re2.h>

namespace vd::engine::probe {

namespace {

// nlohmann's parse errors read "[json.exception.parse_error.101] parse error at line L, column C: description".
JsonSyntaxError syntax_error(const nlohmann::json::parse_error& error) {
  static const RE2 kPositioned(R"((?s)at line (\d+), column (\d+): (.*))");
  JsonSyntaxError result;
  if (!RE2::PartialMatch(error.what(), kPositioned, &result.line, &result.column, &result.message)) {
    result = {error.what(), 1, error.byte};
  }
  return result;
}

}  // namespace

std::expected<nlohmann::json, JsonSyntaxError> parse_ytdlp_json(std::string_view text) {
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::parse_error& error) {
    return std::unexpected(syntax_error(error));
  }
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
