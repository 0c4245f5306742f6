#pragma once

#include <string>
#include <string_view>

namespace vd::app {

// Turns a raw error text (tool output, a display text, extractor failures joined by line feeds) into the one
// short sentence the user sees: a fixed advice sentence chosen by ordered substring rules, or the text
// cleaned of tool names and prefixes and cut to at most 180 bytes. Pure; any thread may call it.
[[nodiscard]] std::string friendly_error_message(std::string_view raw);

// The text of an error of the application's own operations as the user sees it: the line chosen, cleaned and
// cut as friendly_error_message's fall-back does, never replaced by advice meant for video sites. Pure.
[[nodiscard]] std::string plain_error_message(std::string_view raw);

}  // namespace vd::app
