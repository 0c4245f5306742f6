#pragma once

#include <functional>
#include <memory>

#include "platform/runtime.h"

namespace vd::startup {

struct YtdlpCheckState;

// The start-up job that makes sure yt-dlp is present (located, or downloaded), begun on the runtime as soon as
// the log is open so that it runs while the window and its page come up.
class YtdlpCheck {
 public:
  explicit YtdlpCheck(platform::Runtime& runtime);

  // Runs `done` once the job has ended, or the runtime has dropped it: at once when that has happened, else on
  // the thread that ends it. Once per check.
  void when_done(std::move_only_function<void()> done);

 private:
  std::shared_ptr<YtdlpCheckState> state_;
};

}  // namespace vd::startup
