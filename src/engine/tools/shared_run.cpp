#include "engine/tools/shared_run.h"

#include <chrono>
#include <condition_variable>
#include <optional>

namespace vd::engine::tools {

namespace {
// The caller's token has no wake-up of its own to share, so waiters look at it this often.
constexpr auto kTokenPollInterval = std::chrono::milliseconds(50);
}  // namespace

struct SharedRun::Flight {
  std::mutex mutex;
  std::condition_variable done;
  std::optional<Outcome> outcome;
  bool abandoned = false;  // its starter's token ended it
};

SharedRun::Outcome SharedRun::run(const platform::CancelToken& token, const Work& work) {
  while (true) {
    if (token.is_cancelled()) {
      return app::fail(app::cancelled_error());
    }
    std::shared_ptr<Flight> flight;
    bool starter = false;
    {
      std::lock_guard lock(mutex_);
      if (!current_) {
        current_ = std::make_shared<Flight>();
        starter = true;
      }
      flight = current_;
    }
    if (starter) {
      Outcome outcome = work(token);
      {
        std::lock_guard lock(mutex_);
        current_.reset();
      }
      {
        std::lock_guard lock(flight->mutex);
        flight->outcome = outcome;
        flight->abandoned = token.is_cancelled();
      }
      flight->done.notify_all();
      return outcome;
    }
    std::unique_lock lock(flight->mutex);
    while (!flight->outcome) {
      if (token.is_cancelled()) {
        return app::fail(app::cancelled_error());
      }
      flight->done.wait_for(lock, kTokenPollInterval);
    }
    if (!flight->abandoned) {
      return *flight->outcome;
    }
  }
}

}  // namespace vd::engine::tools
