#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "engine/extractors/candidate_list.h"

namespace vd::engine::extractors {

// Adds to `list` every string of `value` that `wanted` accepts, in document order: array elements in order,
// object members in ascending byte order of their keys. Walks with a stack of its own, so a page nesting a
// million arrays cannot exhaust the thread's stack.
void collect_json_strings_where(const nlohmann::json& value, const std::function<bool(std::string_view)>& wanted,
                                CandidateList& list);

// One JSON text, or none when it does not parse. Parsing never recurses either.
[[nodiscard]] std::optional<nlohmann::json> parse_json_text(std::string_view text);

}  // namespace vd::engine::extractors
