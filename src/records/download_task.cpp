/*
 * Builds a new download task from four caller-supplied values, a generated id and the current
 * time; other fields keep their declared defaults.
 */
#include "records/download_task.h"

#include "records/json/uuid.h"

namespace vd::records {

DownloadTask DownloadTask::create(std::string url, Platform platform, std::string quality, FormatOption format) {
  DownloadTask task;
  task.id = json::new_uuid_v4();
  task.url = std::move(url);
  task.platform = platform;
  task.quality = std::move(quality);
  task.format = format;
  task.created_at = UtcTime::now();
  return task;
}

}  // namespace vd::records
