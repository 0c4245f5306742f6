#include "engine/tools/shared_run.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <optional>

namespace vd::engine::tools {

namespace {
// The caller's token has no wake-up of its own to share, so waiters look at it this often.
constexpr auto kTokenPollInterval = std::chrono::milliseconds(50);
// A throw is the run's failure: it must not skip handing the turn on, or later callers would wait on it.
SharedRun::Outcome run_guarded(const SharedRun::Work& work, const platform::CancelToken& token) {
  try {
    return work(token);
  } catch (const std::exception& error) {
    return app::fail(app::AppError::other(error.what()));
  } catch (...) {
    return app::fail(app::AppError::other("unknown exception"));
  }
}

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
      Outcome outcome = run_guarded(work, token);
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
