#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "app/error.h"
#include "platform/cancel_token.h"

namespace vd::engine::tools {

// Lets one run of a piece of work go at a time without a lock held across it: a caller that arrives while a run is
// under way waits for that run's outcome instead of starting its own, until its own token trips. A run that its
// starter's token ended is not handed on; those waiting start again, one of them as the new starter. So is a run
// that threw: the throw reaches its starter alone.
template <typename Outcome>
class SingleFlight {
 public:
  using Work = std::function<Outcome(const platform::CancelToken&)>;

  // The outcome of this caller's own run (`work` is run with its token) or of the run it waited for; none when
  // `token` tripped first.
  [[nodiscard]] std::optional<Outcome> run(const platform::CancelToken& token, const Work& work);

 private:
  struct Flight {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<Outcome> outcome;
    bool ended = false;
  };

  // The caller's token has no wake-up of its own to share, so waiters look at it this often.
  static constexpr auto kTokenPollInterval = std::chrono::milliseconds(50);

  static void finish(Flight& flight, std::optional<Outcome> outcome) {
    {
      std::lock_guard lock(flight.mutex);
      flight.outcome = std::move(outcome);
      flight.ended = true;
    }
    flight.done.notify_all();
  }

  std::mutex mutex_;
  std::shared_ptr<Flight> current_;
};

// A SingleFlight for tool work that yields a path (a check, a download, an installation).
class SharedRun {
 public:
  using Outcome = app::Result<std::filesystem::path>;
  using Work = SingleFlight<Outcome>::Work;

  // `work` is run with the caller's own token; an exception from it is its failure.
  [[nodiscard]] Outcome run(const platform::CancelToken& token, const Work& work);

 private:
  SingleFlight<Outcome> flight_;
};

template <typename Outcome>
std::optional<Outcome> SingleFlight<Outcome>::run(const platform::CancelToken& token, const Work& work) {
  while (!token.is_cancelled()) {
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
      const auto hand_on = [&](std::optional<Outcome> outcome) {
        {
          std::lock_guard lock(mutex_);
          current_.reset();
        }
        finish(*flight, std::move(outcome));
      };
      try {
        Outcome outcome = work(token);
        hand_on(token.is_cancelled() ? std::nullopt : std::optional<Outcome>(outcome));
        return outcome;
      } catch (...) {
        hand_on(std::nullopt);
        throw;
      }
    }
    std::unique_lock lock(flight->mutex);
    while (!flight->ended) {
      if (token.is_cancelled()) {
        return std::nullopt;
      }
      flight->done.wait_for(lock, kTokenPollInterval);
    }
    if (flight->outcome) {
      return flight->outcome;
    }
  }
  return std::nullopt;
}

}  // namespace vd::engine::tools
