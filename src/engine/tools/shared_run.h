#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>

#include "app/error.h"
#include "platform/cancel_token.h"

namespace vd::engine::tools {

// Lets one piece of tool work (a check, a download, an installation) run at a time without a lock held across
// it: a caller that arrives while a run is under way waits for that run's result instead of starting its own,
// until its own token trips. A run that its starter's token ended is not handed on; those waiting start again,
// one of them as the new starter.
class SharedRun {
 public:
  using Outcome = app::Result<std::filesystem::path>;
  using Work = std::function<Outcome(const platform::CancelToken&)>;

  // `work` is run with the caller's own token; an exception from it is its failure.
  [[nodiscard]] Outcome run(const platform::CancelToken& token, const Work& work);

 private:
  struct Flight;

  std::mutex mutex_;
  std::shared_ptr<Flight> current_;
};

}  // namespace vd::engine::tools
