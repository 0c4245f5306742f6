/*
 * Steps a pattern through a text with repeated RE2 searches and hands each match to a callback.
 */
#include "engine/extractors/pattern_walk.h"

namespace vd::engine::extractors {

void for_each_match(const RE2& pattern, std::string_view text,
                    const std::function<void(const MatchGroups&)>& on_match) {
  // A pattern that failed to compile counts as one without matches.
  if (!pattern.ok()) {
    return;
  }
  const auto group_count = static_cast<std::size_t>(pattern.NumberOfCapturingGroups()) + 1;
  std::vector<re2::StringPiece> pieces(group_count);
  MatchGroups groups(group_count);
  std::size_t position = 0;
  while (position <= text.size() &&
         pattern.Match(text, position, text.size(), RE2::UNANCHORED, pieces.data(), static_cast<int>(group_count))) {
    for (std::size_t i = 0; i < group_count; ++i) {
      // A null pointer marks an unset group; a group that matched empty text has a non-null
      // pointer and stays set.
      groups[i] = pieces[i].data() == nullptr ? std::nullopt : std::optional<std::string_view>(pieces[i]);
    }
    on_match(groups);
    const auto end = static_cast<std::size_t>(pieces[0].data() - text.data()) + pieces[0].size();
    // Without the extra step an empty match would be found again forever.
    position = pieces[0].empty() ? end + 1 : end;
  }
}

RE2::Options quiet_pattern_options() {
  RE2::Options options;
  options.set_log_errors(false);
  return options;
}

}  // namespace vd::engine::extractors
