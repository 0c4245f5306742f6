#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vd::platform {

// White space is every character with the Unicode White_Space property (tab, line feed, blank, no-break
// space, the ideographic space, ...). Text is UTF-8; a byte that does not decode is never white space.
[[nodiscard]] bool is_white_space(char32_t code_point);

// The text without white space at either end (a view into the argument).
[[nodiscard]] std::string_view trim_white_space(std::string_view text);

// The non-empty pieces of the text between runs of white space.
[[nodiscard]] std::vector<std::string_view> split_white_space(std::string_view text);

}  // namespace vd::platform
