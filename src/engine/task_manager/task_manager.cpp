#include "engine/task_manager/task_manager.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <mutex>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "app/json_file.h"
#include "app/logging.h"
#include "engine/downloader/task_files.h"
#include "engine/media/category.h"
#include "engine/media/media_probe.h"
#include "engine/task_manager/task_folders.h"
#include "engine/ytdlp/sites.h"
#include "platform/folders.h"
#include "platform/white_space.h"
#include "records/json/json.h"

namespace vd::engine::task_manager {

namespace {

using records::DownloadTask;
using records::TaskStatus;

constexpr std::size_t kMediaBackfillLimit = 8;
constexpr std::size_t kListingWriters = 4;

// A task saved before its download folders were recorded that has a stem in the download folder was started
// here: its folder is recorded, so it keeps its stem there. One elsewhere may have come from a bundle.
void record_earlier_folder(DownloadTask& task, const std::filesystem::path& download_dir) {
  const auto folder = downloader::recorded_folder_form(task.output_path);
  const auto base = downloader::recorded_folder_form(download_dir);
  if (task.file_stem && folder && base && platform::is_within(*folder, *base)) {
    downloader::record_download_folder(task, *folder);
  }
}

std::vector<DownloadTask> load_tasks(const std::filesystem::path& path, const std::filesystem::path& download_dir) {
  const auto bytes = app::read_stored_file(path, log::targets::kTaskManager);
  if (!bytes) {
    return {};
  }
  auto stored = records::json::from_bytes<std::vector<records::StoredTask>>(*bytes);
  if (!stored) {
    app::keep_unreadable_file(path, stored.error().text(), log::targets::kTaskManager);
    return {};
  }
  std::vector<DownloadTask> tasks;
  tasks.reserve(stored->size());
  for (auto& task : *stored) {
    if (task.recorded_folders) {
      task.download_folders = std::move(*task.recorded_folders);
    } else {
      record_earlier_folder(task, download_dir);
    }
    tasks.push_back(std::move(static_cast<DownloadTask&>(task)));
  }
  pause_interrupted(tasks);
  return tasks;
}

struct SizingCandidate {
  std::string id;
  std::filesystem::path file;
  std::filesystem::file_time_type modified;
};

// Newest first, at most 8: completed video tasks that lack a media size and whose file exists and has not failed
// a probe as it is now. The list is only copied under its lock; the files are looked at after.
std::vector<SizingCandidate> sizing_candidates(TaskList& tasks, UnsizableFiles& unsizable) {
  std::vector<std::pair<std::string, std::filesystem::path>> unsized;
  {
    const auto list = tasks.lock();
    for (auto task = list->rbegin(); task != list->rend(); ++task) {
      if (task->status == TaskStatus::Completed && task->format == records::FormatOption::Video &&
          (!task->media_width || !task->media_height) && task->output_file) {
        unsized.emplace_back(task->id, *task->output_file);
      }
    }
  }
  std::vector<SizingCandidate> candidates;
  for (auto& [id, file] : unsized) {
    if (candidates.size() == kMediaBackfillLimit) {
      break;
    }
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error)) {
      continue;
    }
    const auto modified = std::filesystem::last_write_time(file, error);
    const auto known = unsizable.lock();
    if (const auto failed = known->find(file); failed != known->end() && failed->second == modified) {
      continue;
    }
    candidates.push_back({std::move(id), std::move(file), modified});
  }
  return candidates;
}

// Fills in the media size of up to 8 completed video tasks that lack one, with no lock held while ffprobe runs, and
// saves the list when one was found.
void fill_media_sizes(TaskList& tasks, UnsizableFiles& unsizable) {
  bool changed = false;
  for (const auto& candidate : sizing_candidates(tasks, unsizable)) {
    const auto probe = media::probe_media(candidate.file);
    if (!probe || !probe->width || !probe->height) {
      // Remembered with the file's time, so only a changed file is probed again.
      unsizable.lock()->insert_or_assign(candidate.file, candidate.modified);
      continue;
    }
    changed = true;
    const auto list = tasks.lock();
    if (auto* task = find_task(*list, candidate.id)) {
      store_probed_media(*task, *probe);
    }
  }
  if (changed) {
    static_cast<void>(save_task_list(tasks));
  }
}

app::Result<DownloadTask> create_task(const std::string& url, const records::DownloadOptions& options,
                                      const app::AppConfig& settings) {
  const auto platform = ytdlp::detect_platform(url);
  const bool has_quality = !platform::trim_white_space(options.quality).empty();
  auto task = DownloadTask::create(url, platform, has_quality ? options.quality : settings.max_quality,
                                   options.format);
  task.quality_policy = options.quality_policy;
  task.captured_urls = options.captured_urls.value_or(std::vector<std::string>{});
  const std::filesystem::path base = options.output_dir ? std::filesystem::path(*options.output_dir)
                                                        : settings.download_dir;
  if (settings.auto_classify) {
    task.category = media::category_from_url(task.url);
  }
  const auto folder = classified_output_dir(base, platform, task.category, settings.auto_classify);
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) {
    return app::fail(app::AppError::io(error));
  }
  task.output_path = folder;
  return task;
}

}  // namespace

void store_probed_media(DownloadTask& task, const media::MediaProbe& probe) {
  task.media_width = probe.width;
  task.media_height = probe.height;
  if (probe.duration) {
    task.duration = probe.duration;
  }
  if (probe.size) {
    task.file_size = *probe.size;
    task.downloaded_size = *probe.size;
  }
}

DownloadTask* find_task(std::vector<DownloadTask>& tasks, std::string_view id) {
  const auto found = std::ranges::find(tasks, id, &DownloadTask::id);
  return found == tasks.end() ? nullptr : &*found;
}

std::filesystem::path tasks_file_path() { return platform::exe_dir() / "tasks.json"; }

std::size_t download_permits(std::uint64_t max_concurrent) {
  return static_cast<std::size_t>(std::max<std::uint64_t>(max_concurrent, 1));
}

void pause_interrupted(std::vector<DownloadTask>& tasks) {
  for (auto& task : tasks) {
    if (records::is_running(task.status)) {
      task.status = TaskStatus::Paused;
      task.speed.clear();
      task.eta.clear();
    }
  }
}

std::vector<DownloadTask> imported_tasks(std::vector<DownloadTask> tasks) {
  pause_interrupted(tasks);
  // Where this installation downloaded a task is its own knowledge; tasks that come in from elsewhere carry none.
  for (auto& task : tasks) {
    task.download_folders.clear();
  }
  std::vector<bool> is_first(tasks.size());
  {
    // Views into ids that stay in place until the index is gone.
    std::unordered_set<std::string_view> seen;
    seen.reserve(tasks.size());
    for (std::size_t index = 0; index < tasks.size(); ++index) is_first[index] = seen.insert(tasks[index].id).second;
  }
  std::size_t kept = 0;
  for (std::size_t index = 0; index < tasks.size(); ++index) {
    if (!is_first[index]) continue;
    if (kept != index) tasks[kept] = std::move(tasks[index]);
    ++kept;
  }
  tasks.erase(tasks.begin() + static_cast<std::ptrdiff_t>(kept), tasks.end());
  return tasks;
}

std::vector<std::string> running_task_ids(const std::unordered_map<std::string, TaskControl>& controls) {
  std::vector<std::string> ids;
  ids.reserve(controls.size());
  for (const auto& [id, control] : controls) {
    ids.push_back(id);
  }
  return ids;
}

TaskManager::TaskManager(std::shared_ptr<SharedConfig> shared_config, std::uint64_t max_concurrent)
    : tasks(std::make_shared<TaskList>(load_tasks(tasks_file_path(), shared_config->lock()->download_dir))),
      config(std::move(shared_config)),
      semaphore(download_permits(max_concurrent)),
      controls(std::make_shared<ControlMap>()),
      unsizable(std::make_shared<UnsizableFiles>()) {}

app::Status save_task_list(TaskList& tasks, const TaskFileWriter& write) {
  // There is one tasks.json per process. Its writers take turns, and each writes the list as it stood when its
  // turn came, so the file never goes back to an older list; the list itself is locked only for the copy, so
  // downloads and commands go on while the text is made and written.
  static std::mutex writer;
  const std::lock_guard turn(writer);
  const auto list = [&tasks] {
    const auto locked = tasks.lock();
    return std::vector<records::StoredTask>(locked->begin(), locked->end());
  }();
  auto text = records::json::to_pretty(list);
  if (!text) {
    return app::fail(app::AppError::json(text.error().text()));
  }
  return write ? write(tasks_file_path(), *text) : app::write_json_atomic(tasks_file_path(), *text);
}

app::Status TaskManager::save_tasks() const { return save_task_list(*tasks); }

app::Result<DownloadTask> TaskManager::add_task(const std::string& url, const records::DownloadOptions& options) {
  const auto settings = config->lock();
  auto task = create_task(url, options, *settings);
  if (!task) {
    return task;
  }
  tasks->lock()->push_back(*task);
  if (auto saved = save_tasks(); !saved) {
    return app::fail(std::move(saved).error());
  }
  return task;
}

app::Result<std::vector<DownloadTask>> TaskManager::add_tasks(
    const std::vector<std::string>& urls, const records::DownloadOptions& options,
    const std::function<void(const app::AppError&)>& on_skipped) {
  const auto settings = config->lock();
  std::vector<DownloadTask> created;
  created.reserve(urls.size());
  for (const auto& url : urls) {
    if (auto task = create_task(url, options, *settings)) {
      created.push_back(std::move(*task));
    } else {
      on_skipped(task.error());
    }
  }
  {
    const auto list = tasks->lock();
    list->insert(list->end(), created.begin(), created.end());
  }
  if (auto saved = save_tasks(); !saved) {
    return app::fail(std::move(saved).error());
  }
  return created;
}

TaskListing TaskManager::listing() const { return TaskListing{tasks, unsizable}; }

std::vector<DownloadTask> TaskManager::list_tasks() const { return listing().list(); }

std::vector<DownloadTask> TaskListing::list() const {
  fill_media_sizes(*tasks, *unsizable);
  return *tasks->lock();
}

records::json::Outcome<std::string> TaskListing::list_json() const {
  fill_media_sizes(*tasks, *unsizable);
  return records::json::to_compact_in_parts(*tasks->lock(), kListingWriters);
}

app::Result<DownloadTask> TaskManager::get_task(const std::string& id) const {
  const auto list = tasks->lock();
  if (const auto* task = find_task(*list, id)) {
    return *task;
  }
  return app::fail(app::AppError::task_not_found(id));
}

std::size_t TaskManager::append_new_tasks(std::vector<DownloadTask> incoming) {
  std::vector<bool> is_new(incoming.size());
  std::size_t added = 0;
  const auto list = tasks->lock();
  {
    // Views into ids that stay in place until the index is gone.
    std::unordered_set<std::string_view> known;
    known.reserve(list->size() + incoming.size());
    for (const auto& task : *list) known.insert(task.id);
    for (std::size_t index = 0; index < incoming.size(); ++index) {
      is_new[index] = known.insert(incoming[index].id).second;
      added += is_new[index] ? 1 : 0;
    }
  }
  list->reserve(list->size() + added);
  for (std::size_t index = 0; index < incoming.size(); ++index) {
    if (is_new[index]) list->push_back(std::move(incoming[index]));
  }
  return added;
}

std::vector<DownloadTask> TaskManager::swap_tasks(std::vector<DownloadTask> incoming) {
  std::swap(*tasks->lock(), incoming);
  return incoming;
}

}  // namespace vd::engine::task_manager
