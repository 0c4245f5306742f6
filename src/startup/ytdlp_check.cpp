/*
 * Runs the yt-dlp check as a runtime job and calls one waiting function when the job is over. The
 * state is shared between the check and the job, so it lives as long as either needs it.
 */
#include "startup/ytdlp_check.h"

#include <mutex>
#include <utility>

#include "engine/tools/provision.h"

namespace vd::startup {

struct YtdlpCheckState {
  std::mutex mutex;
  bool ended = false;
  std::move_only_function<void()> done;

  void end() {
    std::move_only_function<void()> waiting;
    {
      const std::scoped_lock lock(mutex);
      ended = true;
      waiting = std::move(done);
    }
    // Called outside the lock, so the function may use the check again without a deadlock.
    if (waiting) {
      waiting();
    }
  }
};

namespace {

// Ends the check when the job lets go of it: after it has run, or when the runtime drops it unrun.
class EndOnRelease {
 public:
  explicit EndOnRelease(std::shared_ptr<YtdlpCheckState> state) : state_(std::move(state)) {}
  EndOnRelease(const EndOnRelease&) = delete;
  EndOnRelease& operator=(const EndOnRelease&) = delete;
  ~EndOnRelease() { state_->end(); }

 private:
  std::shared_ptr<YtdlpCheckState> state_;
};

}  // namespace

YtdlpCheck::YtdlpCheck(platform::Runtime& runtime) : state_(std::make_shared<YtdlpCheckState>()) {
  auto end = std::make_shared<const EndOnRelease>(state_);
  runtime.spawn([end = std::move(end)] { engine::tools::ensure_ytdlp_at_startup(); });
}

void YtdlpCheck::when_done(std::move_only_function<void()> done) {
  {
    const std::scoped_lock lock(state_->mutex);
    // Tested under the lock that `end` takes: either the function is stored first and `end` runs
    // it, or the end came first and it runs below.
    if (!state_->ended) {
      state_->done = std::move(done);
      return;
    }
  }
  done();
}

}  // namespace vd::startup
