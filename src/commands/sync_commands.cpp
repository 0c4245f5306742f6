/*
 * Serves the commands that export or import a sync bundle as a file and that push or pull one
 * through the cloud. Each reads its own arguments first, then a shared helper takes the three
 * states and lends them to the sync service for the length of one call. Service failures are
 * answered as the application's own errors.
 */
#include "commands/sync_commands.h"

#include <optional>
#include <string>

#include "service/sync/bundle_transfer.h"
#include "service/sync/cloud_sync.h"
#include "service/sync/monitor_capture_list.h"
#include "service/sync/sync_token.h"

namespace vd::commands {

namespace {

namespace sync = service::sync;

// Runs `body` on the three shared states a bundle is taken from and applied to, as the sync engine sees them.
template <class Body>
Answer with_sync_states(const CallArgs& args, const States& states, Body body) {
  // The order of these checks decides which failure is answered when several states are absent:
  // the task manager is named first, the browser last.
  auto task_manager = take_state(states.task_manager, "taskManager", args.command());
  if (!task_manager) return std::unexpected(task_manager.error());
  auto config = take_state(states.config, "config", args.command());
  if (!config) return std::unexpected(config.error());
  auto browser = take_state(states.browser, "browser", args.command());
  if (!browser) return std::unexpected(browser.error());
  // This adapter lives on the stack and is built on the monitor that `browser` holds, and
  // `sync_states` keeps a plain pointer to it. A body must therefore finish with the states before
  // it returns and not store them.
  sync::MonitorCaptureList captures(**browser);
  const sync::SyncStates sync_states{.task_manager = std::move(*task_manager),
                                     .config = std::move(*config),
                                     .captures = &captures,
                                     .bearer_token = sync::keyring_sync_token};
  return body(sync_states);
}

}  // namespace

Answer export_sync_bundle(const CallArgs& args, const States& states) {
  auto path = args.optional<std::string>("path");
  if (!path) return std::unexpected(path.error());
  // Capturing `path` by reference works because the helper runs the body before it returns.
  return with_sync_states(args, states, [&](const sync::SyncStates& sync_states) {
    return answer_result(sync::export_sync_bundle(sync_states, *path), app::ErrorSource::Application);
  });
}

Answer import_sync_bundle(const CallArgs& args, const States& states) {
  auto path = args.required<std::string>("path");
  if (!path) return std::unexpected(path.error());
  auto merge = args.optional<bool>("merge");
  if (!merge) return std::unexpected(merge.error());
  return with_sync_states(args, states, [&](const sync::SyncStates& sync_states) {
    // The optional flag is passed on as read, so what an absent or null `merge` means is settled
    // by sync_mode, for import and pull alike.
    return answer_result(sync::import_sync_bundle(sync_states, *path, sync::sync_mode(*merge)),
                         app::ErrorSource::Application);
  });
}

Answer cloud_sync_push(const CallArgs& args, const States& states) {
  // No arguments are read, but the three states are still required.
  return with_sync_states(args, states, [](const sync::SyncStates& sync_states) {
    return answer_result(sync::cloud_sync_push(sync_states), app::ErrorSource::Application);
  });
}

Answer cloud_sync_pull(const CallArgs& args, const States& states) {
  auto merge = args.optional<bool>("merge");
  if (!merge) return std::unexpected(merge.error());
  return with_sync_states(args, states, [&](const sync::SyncStates& sync_states) {
    return answer_result(sync::cloud_sync_pull(sync_states, sync::sync_mode(*merge)), app::ErrorSource::Application);
  });
}

}  // namespace vd::commands
