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

// What a runner owns for its whole life: handles on the shared parts of the task manager and the control it was
// given when the task was started.
struct RunnerInputs {
  std::string task_id;
  records::DownloadTask task;
  std::shared_ptr<EventSink> events;
  std::shared_ptr<TaskList> tasks;
  std::shared_ptr<SharedConfig> config;
  std::shared_ptr<ControlMap> controls;
  TaskControl control;
};

// The answer to a started task's request in the permit queue. With a permit it starts the runner's own thread,
// which makes up to max(max_retries, 1) attempts, then completes, fails or cancels the task, or leaves a paused one
// paused, and gives the permit back when it ends. Without one (the task was stopped while it waited) the task ends
// as cancelled or stays paused, without an attempt. A runner whose control is no longer the task's own (cancelled,
// deleted, restarted) ends without writing anything; an exception fails the task with its text.
void run_task(RunnerInputs inputs, std::optional<platform::FifoSemaphore::Permit> permit);

// Whether a retry keeps the task's captured URLs: never for YouTube or its video servers; always when one of them is
// direct media; for the six cookie-dependent sites only while no cookies are configured (a cookies file that
// exists, or a browser name).
[[nodiscard]] bool keeps_captured_urls_on_retry(const records::DownloadTask& working, SharedConfig& config);

// Worth repeating: network, HTTP and yt-dlp failures; never a cancellation or a pause.
[[nodiscard]] bool is_retryable_error(const app::AppError& error);

}  // namespace vd::engine::task_manager
