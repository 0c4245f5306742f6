#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

namespace vd::engine::extractors {

// Distinct texts (compared byte for byte) in the order they were first added. Adding is constant time, so a
// page listing a million URLs costs no more than reading it.
class CandidateList {
 public:
  // Appends `text` unless it is already listed; true when it was appended.
  bool add(std::string text);
  [[nodiscard]] bool contains(std::string_view text) const;

  [[nodiscard]] const std::vector<std::string>& items() const { return items_; }
  [[nodiscard]] bool empty() const { return items_.empty(); }
  [[nodiscard]] std::size_t size() const { return items_.size(); }

  // Keeps only the entry equal to `chosen` (none when it is not listed).
  void retain_only(std::string_view chosen);
  // Stable sort by ascending `key_of(entry)`, each key computed once; equal keys keep their order of discovery.
  template <class KeyOf>
  void stable_sort_by(KeyOf key_of) {
    using Key = std::invoke_result_t<KeyOf&, const std::string&>;
    std::vector<std::pair<Key, std::size_t>> keyed;
    keyed.reserve(items_.size());
    for (std::size_t i = 0; i < items_.size(); ++i) {
      keyed.emplace_back(key_of(items_[i]), i);
    }
    std::ranges::stable_sort(keyed, [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> sorted;
    sorted.reserve(items_.size());
    for (const auto& entry : keyed) {
      sorted.push_back(std::move(items_[entry.second]));
    }
    items_ = std::move(sorted);
  }

 private:
  std::vector<std::string> items_;
  std::unordered_set<std::string> seen_;
};

}  // namespace vd::engine::extractors
