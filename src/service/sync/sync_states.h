#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/config.h"
#include "engine/task_manager/task_manager.h"
#include "platform/guarded.h"
#include "service/sync/capture_list.h"

namespace vd::service::sync {

// The live state a bundle is taken from and applied to. Lock order: the task manager, then the settings, then
// the capture list's own locks; the settings lock is never held while waiting for the task manager.
struct SyncStates {
  std::shared_ptr<platform::Guarded<engine::task_manager::TaskManager>> task_manager;
  // The very record the task manager reads its settings from.
  std::shared_ptr<platform::Guarded<app::AppConfig>> config;
  // Lives as long as the application.
  CaptureList* captures = nullptr;
  // The sync bearer token at the moment of a request; empty when the user has none.
  std::function<std::string()> bearer_token;
};

}  // namespace vd::service::sync
