#pragma once

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include <re2/re2.h>

namespace vd::engine::extractors {

// The groups of one match: [0] the whole match, then each capture group; a group the match did not set is none.
using MatchGroups = std::vector<std::optional<std::string_view>>;

// Calls `on_match` for every match of `pattern` in `text`, leftmost first and without overlap: each search
// resumes where the previous match ended (one character further after an empty match). The views point into
// `text`.
void for_each_match(const RE2& pattern, std::string_view text, const std::function<void(const MatchGroups&)>& on_match);

// Options for the page patterns: hostile pages must not fill the log with the engine's own complaints.
[[nodiscard]] RE2::Options quiet_pattern_options();

}  // namespace vd::engine::extractors
