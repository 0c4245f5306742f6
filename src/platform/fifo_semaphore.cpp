#include "platform/fifo_semaphore.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace vd::platform {
namespace {
// A tripped token does not notify our condition variable, so waiters look at it this often.
constexpr auto kTokenPollInterval = std::chrono::milliseconds(50);
}  // namespace

struct FifoSemaphore::State {
  explicit State(std::size_t permits) : permits(permits), available(permits) {}

  // A thread blocked in acquire() (no grant) or a queued request (with its grant).
  struct Waiter {
    std::uint64_t ticket;
    CancelToken token;
    Grant grant;
  };

  std::mutex mutex;
  std::condition_variable changed;
  const std::size_t permits;
  std::size_t available;
  bool closed = false;
  std::uint64_t next_ticket = 0;
  std::deque<Waiter> queue;  // oldest first
  std::size_t requests = 0;  // waiters with a grant
  bool dispatching = false;  // the thread that serves the requests runs
};

FifoSemaphore::Permit& FifoSemaphore::Permit::operator=(Permit&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}

FifoSemaphore::Permit::~Permit() { release(); }

void FifoSemaphore::Permit::release() {
  if (!state_) {
    return;
  }
  {
    std::lock_guard lock(state_->mutex);
    ++state_->available;
  }
  state_->changed.notify_all();
  state_.reset();
}

FifoSemaphore::FifoSemaphore(std::size_t permits) : state_(std::make_shared<State>(permits)) {}

std::optional<FifoSemaphore::Permit> FifoSemaphore::acquire(const CancelToken& token) const {
  State& state = *state_;
  std::unique_lock lock(state.mutex);
  if (state.closed) {
    return std::nullopt;
  }
  const std::uint64_t ticket = state.next_ticket++;
  state.queue.push_back({.ticket = ticket, .token = token, .grant = {}});
  bool granted = false;
  while (true) {
    if (state.closed) {
      break;
    }
    if (state.queue.front().ticket == ticket && state.available > 0) {
      granted = true;
      --state.available;
      break;
    }
    if (token.is_cancelled()) {
      break;
    }
    state.changed.wait_for(lock, kTokenPollInterval);
  }
  state.queue.erase(std::ranges::find(state.queue, ticket, &State::Waiter::ticket));
  lock.unlock();
  // The next in line may now be first, or may find a permit left over.
  state.changed.notify_all();
  if (!granted) {
    return std::nullopt;
  }
  return Permit(state_);
}

bool FifoSemaphore::enqueue(const CancelToken& token, Grant grant) const {
  std::lock_guard lock(state_->mutex);
  if (state_->closed) {
    return false;
  }
  state_->queue.push_back({.ticket = state_->next_ticket++, .token = token, .grant = std::move(grant)});
  ++state_->requests;
  if (!state_->dispatching) {
    try {
      std::thread(dispatch, state_).detach();
    } catch (const std::system_error&) {
      state_->queue.pop_back();
      --state_->requests;
      return false;
    }
    state_->dispatching = true;
  }
  return true;
}

// Serves the queued requests until none is left: refuses those whose token tripped (or all, once closed) and
// grants the ones that reach the front while a permit is free. Grants run with the lock released.
void FifoSemaphore::dispatch(const std::shared_ptr<State>& state) {
  std::unique_lock lock(state->mutex);
  while (state->requests > 0) {
    std::vector<std::pair<Grant, bool>> due;  // the grant, and whether it receives a permit
    for (auto waiter = state->queue.begin(); waiter != state->queue.end();) {
      if (waiter->grant && (state->closed || waiter->token.is_cancelled())) {
        due.emplace_back(std::move(waiter->grant), false);
        waiter = state->queue.erase(waiter);
      } else {
        ++waiter;
      }
    }
    while (!state->queue.empty() && state->queue.front().grant && state->available > 0) {
      --state->available;
      due.emplace_back(std::move(state->queue.front().grant), true);
      state->queue.pop_front();
    }
    if (due.empty()) {
      state->changed.wait_for(lock, kTokenPollInterval);
      continue;
    }
    state->requests -= due.size();
    lock.unlock();
    // A thread in acquire() may now be at the front.
    state->changed.notify_all();
    for (auto& [grant, granted] : due) {
      grant(granted ? std::optional<Permit>(Permit(state)) : std::nullopt);
    }
    lock.lock();
  }
  state->dispatching = false;
}

std::optional<FifoSemaphore::Permit> FifoSemaphore::try_acquire() const {
  std::lock_guard lock(state_->mutex);
  if (state_->closed || !state_->queue.empty() || state_->available == 0) {
    return std::nullopt;
  }
  --state_->available;
  return Permit(state_);
}

void FifoSemaphore::close() const {
  {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
  }
  state_->changed.notify_all();
}

std::size_t FifoSemaphore::permits() const { return state_->permits; }

std::size_t FifoSemaphore::available() const {
  std::lock_guard lock(state_->mutex);
  return state_->available;
}

std::size_t FifoSemaphore::waiting() const {
  std::lock_guard lock(state_->mutex);
  return state_->queue.size();
}

}  // namespace vd::platform
