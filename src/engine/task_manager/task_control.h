#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/cancel_token.h"
#include "platform/guarded.h"
#include "platform/process.h"

namespace vd::engine::task_manager {

// The control of one started download. Copies share the cancel flag and both slots and carry the same
// generation, so the map's entry and the runner's copy act on one download.
struct TaskControl {
  // Set by a stop; every downloader and child wait of the download watches it.
  platform::CancelToken cancelled;
  // The download's yt-dlp process while one runs.
  std::shared_ptr<platform::Guarded<std::optional<platform::Child>>> child;
  std::shared_ptr<platform::Guarded<std::optional<platform::ProcessId>>> pid;
  // From the process-wide counter, which starts at 1; a runner leaves the map alone once its entry has a newer one.
  std::uint64_t generation = 0;

  [[nodiscard]] static TaskControl create();

  // Records a started yt-dlp process: its id in `pid` (and as owned), the handle in `child`.
  void attach_process(platform::Child child_process) const;
};

}  // namespace vd::engine::task_manager
