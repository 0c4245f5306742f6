#pragma once

#include <cstddef>
#include <string_view>

namespace vd::records::json {

// Length of the well-formed UTF-8 sequence at the start of `text`, or 0 when it does not start with one
// (overlong forms, surrogates and values above U+10FFFF are not well-formed).
[[nodiscard]] std::size_t utf8_sequence_length(std::string_view text);

[[nodiscard]] bool is_valid_utf8(std::string_view text);

// Calls f(unit, valid) for each character of `text`, or for each byte that starts no well-formed sequence.
template <class F>
void for_each_utf8_unit(std::string_view text, F&& f) {
  while (!text.empty()) {
    std::size_t length = utf8_sequence_length(text);
    bool valid = length != 0;
    if (!valid) length = 1;
    f(text.substr(0, length), valid);
    text.remove_prefix(length);
  }
}

}  // namespace vd::records::json
