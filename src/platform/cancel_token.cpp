/*
 * Tracks cancellation through linked states: a derived token gets its own state, which shares
 * ownership of the states it came from and so keeps them alive. Trips are found by walking up
 * those links on each query, and cancel() marks just its own state, so cancelling a child leaves
 * its parent running. The links are set before a state is shared and do not change later, which is
 * why they are read without the lock.
 */
#include "platform/cancel_token.h"

#include <algorithm>

#include "platform/process_exit.h"

namespace vd::platform {

namespace {
// Neither a parent's trip nor the exit notifies a token's condition variable, so waits look again this often.
constexpr auto kParentPollInterval = std::chrono::milliseconds(50);
}  // namespace

CancelToken::CancelToken() : state_(std::make_shared<State>()) {}

CancelToken::CancelToken(std::shared_ptr<State> state) : state_(std::move(state)) {}

CancelToken CancelToken::with_deadline(Clock::time_point deadline) const {
  auto state = std::make_shared<State>();
  state->deadline = deadline;
  state->parent = state_;
  return CancelToken(std::move(state));
}

CancelToken CancelToken::child() const {
  auto state = std::make_shared<State>();
  state->parent = state_;
  return CancelToken(std::move(state));
}

void CancelToken::cancel() const {
  {
    std::lock_guard lock(state_->mutex);
    state_->cancelled = true;
  }
  state_->wake.notify_all();
}

CancelToken CancelToken::joined(const CancelToken& other) const {
  auto state = std::make_shared<State>();
  state->parent = state_;
  state->joined = other.state_;
  return CancelToken(std::move(state));
}

// Follows parents in a loop and a joined state by recursion, holding one mutex at a time.
bool CancelToken::tripped(const State& state, Clock::time_point now) {
  for (const State* s = &state; s != nullptr; s = s->parent.get()) {
    {
      std::lock_guard lock(s->mutex);
      if (s->cancelled || (s->deadline && now >= *s->deadline)) {
        return true;
      }
    }
    if (s->joined && tripped(*s->joined, now)) {
      return true;
    }
  }
  return false;
}

// A cancelled state anywhere in the walk outweighs a passed deadline, so the loop cannot stop at
// the first expired one.
bool CancelToken::expired(const State& state, Clock::time_point now) {
  bool any_deadline = false;
  for (const State* s = &state; s != nullptr; s = s->parent.get()) {
    {
      std::lock_guard lock(s->mutex);
      if (s->cancelled) {
        return false;
      }
      any_deadline = any_deadline || (s->deadline && now >= *s->deadline);
    }
    if (s->joined && tripped(*s->joined, now)) {
      // A deadline counts only when nothing on the joined side was cancelled either.
      if (!expired(*s->joined, now)) {
        return false;
      }
      any_deadline = true;
    }
  }
  return any_deadline;
}

bool CancelToken::is_cancelled() const { return exit_begun() || tripped(*state_, Clock::now()); }

bool CancelToken::deadline_passed() const { return !exit_begun() && expired(*state_, Clock::now()); }

bool CancelToken::sleep_for(Clock::duration duration) const {
  const auto until = Clock::now() + duration;
  while (true) {
    const auto now = Clock::now();
    if (exit_begun() || tripped(*state_, now)) {
      return false;
    }
    if (now >= until) {
      return true;
    }
    // Locked only after tripped() has returned, since that locks the same non-recursive mutex. A
    // cancel() that slips in between is caught by the wait's predicate.
    std::unique_lock lock(state_->mutex);
    // A 120 ms sleep with no nearer deadline looks again after about 50 and 100 ms, then ends at
    // 120.
    auto wake_at = std::min(until, now + kParentPollInterval);
    if (state_->deadline) {
      wake_at = std::min(wake_at, *state_->deadline);
    }
    state_->wake.wait_until(lock, wake_at, [&] { return state_->cancelled; });
  }
}

}  // namespace vd::platform
