/*
 * Keeps a vector in insertion order and a hash set holding the same texts, so duplicates are
 * refused without scanning the vector.
 */
#include "engine/extractors/candidate_list.h"

namespace vd::engine::extractors {

bool CandidateList::add(std::string text) {
  if (seen_.contains(text)) {
    return false;
  }
  // Inserted as a copy first, because the next line moves `text` away.
  seen_.insert(text);
  items_.push_back(std::move(text));
  return true;
}

bool CandidateList::contains(std::string_view text) const { return seen_.contains(std::string(text)); }

void CandidateList::retain_only(std::string_view chosen) {
  const bool listed = contains(chosen);
  items_.clear();
  seen_.clear();
  if (listed) {
    add(std::string(chosen));
  }
}

}  // namespace vd::engine::extractors
