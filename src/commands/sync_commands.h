#pragma once

#include "commands/command.h"

namespace vd::commands {

// export_sync_bundle: writes the tasks, the settings and the captures to `path` (absent or null: the default
// export file) and answers the path written.
Answer export_sync_bundle(const CallArgs& args, const States& states);

// import_sync_bundle: reads the bundle at `path` and merges it (`merge` absent, null or true) or replaces the
// task list with it; answers "Imported {} new tasks" or "Full sync import completed".
Answer import_sync_bundle(const CallArgs& args, const States& states);

// cloud_sync_push: sends a fresh bundle to the settings' sync endpoint; answers null.
Answer cloud_sync_push(const CallArgs& args, const States& states);

// cloud_sync_pull: fetches a bundle from the sync endpoint and applies it as the import does; answers "Pulled {}
// new tasks from cloud" or "Full cloud sync completed".
Answer cloud_sync_pull(const CallArgs& args, const States& states);

}  // namespace vd::commands
