/*
 * Hands the record codec an object's members in sorted key order, so which error is reported first
 * does not depend on the sender's order.
 */
#include "records/download_options.h"

#include <algorithm>

namespace vd::records {

json::Outcome<DownloadOptions> DownloadOptions::deserialize(const json::Value& value) {
  if (!value.is_object()) {
    return json::from_value<DownloadOptions>(value);
  }
  std::vector<std::pair<std::string, const json::Value*>> entries;
  for (const auto& [key, member] : value.items()) {
    entries.emplace_back(key, &member);
  }
  std::ranges::sort(entries, {}, &std::pair<std::string, const json::Value*>::first);
  // ordered_json keeps insertion order, so the order of these inserts is the reading order.
  json::Value sorted = json::Value::object();
  for (const auto& [key, member] : entries) {
    sorted[key] = *member;
  }
  return json::from_value<DownloadOptions>(sorted);
}

}  // namespace vd::records
