#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "records/json/json.h"
#include "records/json/utc_time.h"
#include "records/task_enums.h"

namespace vd::records {

using json::UtcTime;

// One download job: the element of tasks.json, of task lists in command results and of sync bundles.
struct DownloadTask {
  std::string id;
  std::string url;
  std::string title;
  Platform platform = Platform::Other;
  TaskStatus status = TaskStatus::Pending;
  FormatOption format = FormatOption::Video;
  std::string quality;
  QualityPolicy quality_policy = QualityPolicy::Flexible;
  double progress = 0;  // 0 to 100, always finite
  std::string speed;
  std::string eta;
  std::uint64_t file_size = 0;
  std::uint64_t downloaded_size = 0;
  std::filesystem::path output_path;
  std::optional<std::filesystem::path> output_file;
  std::optional<std::uint32_t> media_width;
  std::optional<std::uint32_t> media_height;
  std::optional<std::string> thumbnail_url;
  std::optional<std::uint64_t> duration;  // whole seconds
  std::uint32_t retry_count = 0;
  std::uint32_t max_retries = 3;
  Category category = Category::Other;
  UtcTime created_at;
  std::optional<UtcTime> completed_at;
  std::optional<std::string> error_message;
  std::optional<std::string> resolver;
  std::vector<std::string> tags;
  std::optional<std::filesystem::path> local_thumbnail;
  std::vector<std::string> captured_urls;
  std::vector<std::filesystem::path> subtitle_paths;
  // The stem its files are named with, chosen free in its folder when its first attempt starts and kept for
  // resuming; absent until then.
  std::optional<std::string> file_stem;
  // The folders this installation downloaded it into (absolute, links and ".." resolved), recorded as each attempt
  // starts. Local: not in the shared form, which the page and sync bundles carry; tasks.json keeps it (StoredTask).
  std::vector<std::filesystem::path> download_folders;

  // A pending task with a new v4 UUID, created now, three retries and category other.
  static DownloadTask create(std::string url, Platform platform, std::string quality, FormatOption format);

  bool operator==(const DownloadTask&) const = default;
};

// A copy of the task found by a lookup, or nothing.
[[nodiscard]] inline std::optional<DownloadTask> cloned_task_option(const DownloadTask* task) {
  if (!task) return std::nullopt;
  return *task;
}

}  // namespace vd::records

template <>
struct vd::records::json::Record<vd::records::DownloadTask> {
  using T = DownloadTask;
  static constexpr std::string_view name = "DownloadTask";
  static constexpr auto fields = std::tuple{
      required("id", &T::id),
      required("url", &T::url),
      required("title", &T::title),
      required("platform", &T::platform),
      required("status", &T::status),
      required("format", &T::format),
      required("quality", &T::quality),
      defaulted("quality_policy", &T::quality_policy, QualityPolicy::Flexible),
      required("progress", &T::progress),
      required("speed", &T::speed),
      required("eta", &T::eta),
      required("file_size", &T::file_size),
      required("downloaded_size", &T::downloaded_size),
      required("output_path", &T::output_path),
      omittable("output_file", &T::output_file),
      omittable("media_width", &T::media_width),
      omittable("media_height", &T::media_height),
      nullable("thumbnail_url", &T::thumbnail_url),
      nullable("duration", &T::duration),
      required("retry_count", &T::retry_count),
      required("max_retries", &T::max_retries),
      required("category", &T::category),
      required("created_at", &T::created_at),
      nullable("completed_at", &T::completed_at),
      nullable("error_message", &T::error_message),
      omittable("resolver", &T::resolver),
      defaulted("tags", &T::tags),
      omittable("local_thumbnail", &T::local_thumbnail),
      defaulted("captured_urls", &T::captured_urls).omit_when_empty(),
      defaulted("subtitle_paths", &T::subtitle_paths).omit_when_empty(),
      omittable("file_stem", &T::file_stem),
  };
};

namespace vd::records {

// tasks.json's form of a task: the shared form and the folders this installation downloaded it into, which a file
// written before they were recorded lacks (absent, not empty).
struct StoredTask : DownloadTask {
  StoredTask() = default;
  explicit StoredTask(const DownloadTask& task) : DownloadTask(task), recorded_folders(task.download_folders) {}

  std::optional<std::vector<std::filesystem::path>> recorded_folders;
};

}  // namespace vd::records

template <>
struct vd::records::json::Record<vd::records::StoredTask> {
  static constexpr std::string_view name = Record<DownloadTask>::name;
  static constexpr auto fields = std::tuple_cat(
      Record<DownloadTask>::fields, std::tuple{omittable("download_folders", &StoredTask::recorded_folders)});
};
