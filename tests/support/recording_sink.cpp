/*
 * Keeps emitted events in order of arrival behind a mutex, so threads may emit while a test reads.
 * Readers get copies, which later events do not change.
 */
#include "support/recording_sink.h"

namespace vd::test {

void RecordingSink::emit(std::string_view event, std::string payload) {
  std::lock_guard lock(mutex_);
  events_.push_back({std::string(event), std::move(payload)});
}

std::vector<RecordedEvent> RecordingSink::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<std::string> RecordingSink::payloads(std::string_view name) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> matching;
  for (const auto& event : events_) {
    if (event.name == name) {
      matching.push_back(event.payload);
    }
  }
  return matching;
}

}  // namespace vd::test
