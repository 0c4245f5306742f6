/*
 * Walks a parsed JSON value for strings that a caller's test accepts, and parses text without
 * throwing. The walk keeps its own stack of pointers, so deep nesting does not deepen the call
 * stack.
 */
#include "engine/extractors/json_walk.h"

#include <vector>

namespace vd::engine::extractors {

void collect_json_strings_where(const nlohmann::json& value, const std::function<bool(std::string_view)>& wanted,
                                CandidateList& list) {
  std::vector<const nlohmann::json*> pending = {&value};
  while (!pending.empty()) {
    const nlohmann::json* current = pending.back();
    pending.pop_back();
    if (current->is_string()) {
      const auto& text = current->get_ref<const std::string&>();
      if (wanted(text)) {
        list.add(text);
      }
    } else if (current->is_array() || current->is_object()) {
      // Children go on the stack last first, so the first child is walked next.
      for (auto child = current->rbegin(); child != current->rend(); ++child) {
        // Points into `value`, which must stay unchanged during the walk.
        pending.push_back(&*child);
      }
    }
  }
}

std::optional<nlohmann::json> parse_json_text(std::string_view text) {
  // The last argument turns exceptions off, so bad input gives a discarded value. The text "null"
  // is valid and yields a JSON null, not an empty optional.
  auto value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded()) {
    return std::nullopt;
  }
  return value;
}

}  // namespace vd::engine::extractors
