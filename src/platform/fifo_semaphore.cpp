#include "platform/fifo_semaphore.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

namespace vd::platform {
namespace {
// A tripped token does not notify our condition variable, so waiters look at it this often.
constexpr auto kTokenPollInterval = std::chrono::milliseconds(50);
}  // namespace

struct FifoSemaphore::State {
  explicit State(std::size_t permits) : permits(permits), available(permits) {}

  std::mutex mutex;
  std::condition_variable changed;
  const std::size_t permits;
  std::size_t available;
  bool closed = false;
  std::uint64_t next_ticket = 0;
  std::deque<std::uint64_t> queue;  // tickets of the waiters, oldest first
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
  state.queue.push_back(ticket);
  bool granted = false;
  while (true) {
    if (state.closed) {
      break;
    }
    if (state.queue.front() == ticket && state.available > 0) {
      granted = true;
      --state.available;
      break;
    }
    if (token.is_cancelled()) {
      break;
    }
    state.changed.wait_for(lock, kTokenPollInterval);
  }
  state.queue.erase(std::ranges::find(state.queue, ticket));
  lock.unlock();
  // The next in line may now be first, or may find a permit left over.
  state.changed.notify_all();
  if (!granted) {
    return std::nullopt;
  }
  return Permit(state_);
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
