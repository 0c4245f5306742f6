/*
 * Carries whole bundles between the live state and bundle files. Export copies the three parts out
 * and hands the snapshot to the file writer; import reads and checks a bundle completely before
 * any live state changes, then applies it. Applying always starts with the tasks, and the mode
 * together with the caller's order decides whether settings or captures come next.
 */
#include "service/sync/bundle_transfer.h"

#include <memory>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace vd::service::sync {

namespace {

// The config lock is held through the save, so the file gets exactly the record just placed in
// memory. If the save fails, the new settings still stay in memory.
app::Status apply_settings(app::AppConfig settings, const SyncStates& states) {
  const auto config = states.config->lock();
  *config = std::move(settings);
  if (auto saved = app::AppConfig::save(*config); !saved) {
    const auto& error = saved.error();
    // Other error kinds are rewrapped as Io with their payload kept, so a failed save reaches the
    // caller as one kind.
    return app::fail(error.kind() == app::ErrorKind::Io ? error : app::AppError::io_text(error.payload()));
  }
  return {};
}

}  // namespace

SyncMode sync_mode(std::optional<bool> merge) { return merge.value_or(true) ? SyncMode::Merge : SyncMode::Replace; }

app::Result<std::size_t> apply_sync_bundle(SyncBundle bundle, SyncMode mode, const SyncStates& states,
                                           ApplyOrder order) {
  // Prepared before the lock is taken, so this work does not lengthen the time it is held.
  auto incoming = engine::task_manager::imported_tasks(std::move(bundle.tasks));
  std::size_t added = 0;
  std::vector<records::DownloadTask> replaced;
  std::shared_ptr<engine::task_manager::TaskList> list;
  {
    const auto manager = states.task_manager->lock();
    // The shared pointer keeps the list alive after the lock is released, which lets the save
    // below run without the manager.
    list = manager->tasks;
    if (mode == SyncMode::Merge) {
      added = manager->append_new_tasks(std::move(incoming));
    } else {
      replaced = manager->swap_tasks(std::move(incoming));
    }
  }
  replaced = {};  // the list a replace let go of is freed with no lock held, before the save copies the new one
  if (auto saved = engine::task_manager::save_task_list(*list); !saved) return app::fail(std::move(saved).error());

  // Both conditions count: a cloud pull in merge mode passes CapturesThenSettings too, yet still
  // applies the settings first. When captures go first and fail, the settings are left untouched.
  const bool captures_first = mode == SyncMode::Replace && order == ApplyOrder::CapturesThenSettings;
  if (captures_first) {
    if (auto merged = states.captures->merge_captures(bundle.captured); !merged) {
      return app::fail(std::move(merged).error());
    }
  }
  if (auto applied = apply_settings(std::move(bundle.settings), states); !applied) {
    return app::fail(std::move(applied).error());
  }
  if (!captures_first) {
    if (auto merged = states.captures->merge_captures(bundle.captured); !merged) {
      return app::fail(std::move(merged).error());
    }
  }
  return added;
}

app::Result<std::string> export_sync_bundle(const SyncStates& states, const std::optional<std::string>& path) {
  // The parts are copied one after another, not at a single instant, so a change made between two
  // of these statements can show in a later part only.
  auto tasks = states.task_manager->lock()->list_tasks();
  app::AppConfig settings = *states.config->lock();
  auto captured = states.captures->list_captures();
  const auto bundle = build_sync_bundle(std::move(tasks), std::move(settings), std::move(captured));
  return write_sync_bundle(bundle, path);
}

app::Result<std::string> import_sync_bundle(const SyncStates& states, const std::string& path, SyncMode mode) {
  auto bundle = read_sync_bundle(path);
  if (!bundle) return app::fail(std::move(bundle).error());
  auto added = apply_sync_bundle(std::move(*bundle), mode, states);
  if (!added) return app::fail(std::move(added).error());
  if (mode == SyncMode::Replace) return std::string("Full sync import completed");
  return fmt::format("Imported {} new tasks", *added);
}

}  // namespace vd::service::sync
