#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

namespace vd::platform {

// A shared stop signal for one piece of work: a flag, an optional deadline and optional parents whose trip
// trips this token too. Copies share the same state. Every curl transfer and every child-process wait takes one,
// so cancelling or a passed deadline really stops the work underneath. Every token, a fresh one too, also trips
// when the process's exit begins (process_exit.h); it then reads as cancelled, not as a passed deadline.
class CancelToken {
 public:
  using Clock = std::chrono::steady_clock;

  CancelToken();

  // A token that trips when this one does or when `deadline` passes, whichever comes first.
  [[nodiscard]] CancelToken with_deadline(Clock::time_point deadline) const;
  [[nodiscard]] CancelToken child() const;
  // A token that trips when this one or `other` does.
  [[nodiscard]] CancelToken joined(const CancelToken& other) const;

  void cancel() const;
  [[nodiscard]] bool is_cancelled() const;
  // True when the deadline (this token's or a parent's) caused the trip and nothing cancelled it.
  [[nodiscard]] bool deadline_passed() const;

  // Sleeps up to `duration`; returns false as soon as the token trips.
  bool sleep_for(Clock::duration duration) const;

 private:
  struct State {
    mutable std::mutex mutex;
    std::condition_variable wake;
    bool cancelled = false;
    std::optional<Clock::time_point> deadline;
    std::shared_ptr<const State> parent;
    std::shared_ptr<const State> joined;  // a second parent
  };
  explicit CancelToken(std::shared_ptr<State> state);
  static bool tripped(const State& state, Clock::time_point now);
  static bool expired(const State& state, Clock::time_point now);

  std::shared_ptr<State> state_;
};

}  // namespace vd::platform
