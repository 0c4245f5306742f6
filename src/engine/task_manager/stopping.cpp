#include "engine/task_manager/stopping.h"

#include <optional>
#include <span>
#include <utility>

#include "engine/downloader/task_files.h"
#include "engine/probe/probe_session.h"
#include "engine/task_manager/task_manager.h"

namespace vd::engine::task_manager {

bool is_cancellation(const app::AppError& error) {
  return error.display().find("cancelled") != std::string::npos;
}

void kill_attached_child(const TaskControl& control) {
  const auto slot = control.child->lock();
  if (auto child = std::exchange(*slot, std::nullopt)) {
    child->kill_tree();
    child->reap();
  }
}

void clear_pid_slot(const TaskControl& control) {
  const auto pid = control.pid->lock();
  if (const auto id = std::exchange(*pid, std::nullopt)) {
    probe::ProbeSession::instance().unregister_pid(*id);
  }
}

void clear_task_process(const TaskControl& control) {
  clear_pid_slot(control);
  *control.child->lock() = std::nullopt;
}

// Signals only through the child's handle: the pid in the slot may already name a stranger once the child was
// reaped, so nothing kills by it.
void TaskManager::stop_task_process(const std::string& id) const {
  std::optional<TaskControl> found;
  {
    const auto map = controls->lock();
    if (const auto entry = map->find(id); entry != map->end()) {
      found = entry->second;
    }
  }
  if (!found) {
    return;
  }
  // The controls stay free while the child is killed and reaped.
  const TaskControl& control = *found;
  control.cancelled.cancel();
  clear_pid_slot(control);
  kill_attached_child(control);
}

app::Status TaskManager::cancel_task(const std::string& id) {
  const auto download_dir = config->lock()->download_dir;
  std::optional<records::DownloadTask> copy;
  {
    const auto list = tasks->lock();
    if (const auto* found = find_task(*list, id)) {
      copy = *found;
    }
  }
  stop_task_process(id);
  controls->lock()->erase(id);
  std::optional<downloader::PartialFileCleanup> leftovers;
  {
    const auto list = tasks->lock();
    auto* found = find_task(*list, id);
    if (found == nullptr) {
      return app::fail(app::AppError::task_not_found(id));
    }
    if (found->status != records::TaskStatus::Completed) {
      found->status = records::TaskStatus::Cancelled;
      found->error_message.reset();
    }
    // Every listed task keeps its files, whatever its status: a failed one may be retried from them.
    if (copy) {
      leftovers.emplace(std::span(&*copy, 1), download_dir);
      leftovers->spare(*list);
    }
  }
  if (leftovers) {
    leftovers->run();
  }
  return save_tasks();
}

}  // namespace vd::engine::task_manager
