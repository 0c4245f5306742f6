#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/error.h"
#include "engine/event_sink.h"
#include "engine/task_manager/task_control.h"
#include "engine/task_manager/task_manager.h"
#include "platform/fifo_semaphore.h"
#include "records/download_task.h"

namespace vd::engine::task_manager {

// What a runner owns for its whole life: handles on the shared parts of the task manager, the semaphore it was
// started with, and the control it was given when the task was started.
struct RunnerInputs {
  std::string task_id;
  records::DownloadTask task;
  std::shared_ptr<EventSink> events;
  std::shared_ptr<TaskList> tasks;
  std::shared_ptr<SharedConfig> config;
  platform::FifoSemaphore semaphore;
  std::shared_ptr<ControlMap> controls;
  TaskControl control;
};

// Carries one started download to its end: waits for a permit (a stop while it waits ends the wait), makes up to
// max(max_retries, 1) attempts, then completes, fails or cancels the task, or leaves a paused one paused. A runner
// whose control is no longer the task's own (cancelled, deleted, restarted) ends without writing anything.
void run_task(RunnerInputs inputs);

// Whether a retry keeps the task's captured URLs: never for YouTube or its video servers; always when one of them is
// direct media; for the six cookie-dependent sites only while no cookies are configured (a cookies file that
// exists, or a browser name).
[[nodiscard]] bool keeps_captured_urls_on_retry(const records::DownloadTask& working, SharedConfig& config);

// Worth repeating: network, HTTP and yt-dlp failures; never a cancellation or a pause.
[[nodiscard]] bool is_retryable_error(const app::AppError& error);

}  // namespace vd::engine::task_manager
