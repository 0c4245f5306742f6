#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "app/error.h"
#include "service/sync/sync_bundle.h"
#include "service/sync/sync_states.h"

namespace vd::service::sync {

// Merge adds the bundle's tasks whose ids are new; replace makes the bundle's tasks the whole list.
enum class SyncMode { Merge, Replace };

// A file import replaces the settings before merging the captures; a cloud pull in replace mode the other way.
enum class ApplyOrder { SettingsThenCaptures, CapturesThenSettings };

// Absent (or null) and true merge; false replaces.
[[nodiscard]] SyncMode sync_mode(std::optional<bool> merge);

// Applies a bundle that was read and checked: tasks merged by id or replaced (running imports come in paused, of
// tasks sharing an id only the first is kept; no download is started, stopped or touched) and tasks.json saved,
// the whole settings record replaced and config.json written, the captures merged. The task manager's lock is
// held only to append or swap the tasks, never across a file write, so other commands go on meanwhile. No
// rollback: the steps before a failure stay done. Answers the number of tasks added (0 when replacing). The
// download concurrency keeps its size.
[[nodiscard]] app::Result<std::size_t> apply_sync_bundle(SyncBundle bundle, SyncMode mode, const SyncStates& states,
                                                         ApplyOrder order = ApplyOrder::SettingsThenCaptures);

// Writes a snapshot of the tasks, the settings and the captures to `path` or to the default export file; holds
// one lock at a time and none while writing. Answers the path written.
[[nodiscard]] app::Result<std::string> export_sync_bundle(const SyncStates& states,
                                                          const std::optional<std::string>& path);

// Reads the bundle file and applies it; answers "Imported {} new tasks" or "Full sync import completed".
[[nodiscard]] app::Result<std::string> import_sync_bundle(const SyncStates& states, const std::string& path,
                                                          SyncMode mode);

}  // namespace vd::service::sync
