#pragma once

#include <string>
#include <string_view>

// UTF-8 text helpers on ICU, shared by every module that needs Unicode rules rather than ASCII ones (white space
// is in platform/white_space.h).
// Ill-formed bytes read as U+FFFD (one per maximal ill-formed sequence).
namespace vd::platform {

// Full Unicode lower-casing (root locale, so one character may become several).
[[nodiscard]] std::string to_lower(std::string_view text);

[[nodiscard]] bool is_valid_utf8(std::string_view bytes);
// `bytes` with every ill-formed sequence replaced by U+FFFD.
[[nodiscard]] std::string to_valid_utf8(std::string_view bytes);

// General categories L* and Nd.
[[nodiscard]] bool is_letter(char32_t c);
[[nodiscard]] bool is_digit(char32_t c);
[[nodiscard]] bool is_letter_or_digit(char32_t c);

// The code points of `text`, ill-formed sequences as U+FFFD.
[[nodiscard]] std::u32string code_points(std::string_view text);
void append_utf8(std::string& out, char32_t c);

}  // namespace vd::platform
