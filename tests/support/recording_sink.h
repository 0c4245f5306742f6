/*
 * Collects events for a test to compare afterwards; the readers return copies, so a result can be
 * held while more events arrive. Two records are equal only when both name and payload match.
 */
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "engine/event_sink.h"

namespace vd::test {

struct RecordedEvent {
  std::string name;
  std::string payload;
  bool operator==(const RecordedEvent&) const = default;
};

// Keeps every event, from any thread, in arrival order.
class RecordingSink : public engine::EventSink {
 public:
  void emit(std::string_view event, std::string payload) override;

  [[nodiscard]] std::vector<RecordedEvent> events() const;
  [[nodiscard]] std::vector<std::string> payloads(std::string_view name) const;

 private:
  // Mutable so that the const readers can lock it.
  mutable std::mutex mutex_;
  std::vector<RecordedEvent> events_;
};

}  // namespace vd::test
