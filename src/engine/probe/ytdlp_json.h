#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

// Reading the JSON that yt-dlp prints. Objects keep their members ordered by key and a key given twice keeps its
// later value; a member lookup on anything but an object finds nothing.
namespace vd::engine::probe {

struct JsonSyntaxError {
  std::string message;  // the parser's description, without its position
  std::size_t line = 0;
  std::size_t column = 0;
};

// Never throws: a syntax error and a number beyond the range of a double (yt-dlp prints Python integers in full)
// are both errors with their position.
[[nodiscard]] std::expected<nlohmann::json, JsonSyntaxError> parse_ytdlp_json(std::string_view text);

// The member `key` of an object, else none.
[[nodiscard]] const nlohmann::json* json_member(const nlohmann::json& value, std::string_view key);
// The member when it is a JSON string.
[[nodiscard]] std::optional<std::string> text_member(const nlohmann::json& value, std::string_view key);
// The member when it is a JSON integer of 0 or more (212, not 212.0, -5 or "212").
[[nodiscard]] std::optional<std::uint64_t> count_member(const nlohmann::json& value, std::string_view key);

}  // namespace vd::engine::probe
