#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/error.h"
#include "engine/event_sink.h"
#include "engine/intelligence/resolved_media.h"
#include "engine/task_manager/downloaded_file.h"
#include "engine/task_manager/task_control.h"
#include "engine/task_manager/task_manager.h"
#include "records/download_options.h"
#include "records/download_task.h"

namespace vd::engine::task_manager {

// One attempt at a task: marks it probing, analyses its URL (50 s at most), moves it into its classified folder and
// marks it downloading under its stored file stem in a folder this installation downloaded it into before, else
// under a free one (the stored one when still free), recording the folder; then it tries in order the
// progressive streams of the analysis with the built-in downloader (and yt-dlp on each of them), yt-dlp on each
// manifest and captured media URL, and last yt-dlp on the task URL. The first success ends the attempt with the file it
// wrote, a cancellation ends it at once; a file that is no media (empty, a playlist, a web page) is a failure. Writes
// the stored task (never `task`) and saves the list; never sets a final status. Each status is written under the
// list lock and only while the stored task is still probing or downloading and its cancel flag is clear; otherwise
// the attempt ends as "Download cancelled" without writing.
[[nodiscard]] DownloadedFile run_download_attempt(const records::DownloadTask& task,
                                                  const std::shared_ptr<SharedConfig>& config,
                                                  const std::shared_ptr<TaskList>& tasks, EventSink& events,
                                                  const std::optional<TaskControl>& control);

// The direct media URLs of an analysis in the order to try them: the selected stream first, then every stream
// by height and bitrate (Youku results keep the analyser's order); exact video keeps only the asked height.
[[nodiscard]] std::vector<std::string> direct_stream_candidates(const intelligence::ResolvedMedia& media,
                                                                const records::DownloadOptions& options);

// Exactly "best" in any ASCII case.
[[nodiscard]] bool is_best_quality(std::string_view quality);

// Whether a URL lies on YouTube's video servers (ASCII case ignored).
[[nodiscard]] bool is_youtube_cdn_url(std::string_view url);
[[nodiscard]] bool urls_have_youtube_cdn(const std::vector<std::string>& urls);

// Stable: by height, then bitrate, both descending; an unknown value counts as 0.
[[nodiscard]] std::vector<const intelligence::MediaStream*> sort_streams_by_height_bitrate(
    std::vector<const intelligence::MediaStream*> streams);

// Stable: by capture score against the page URL, best first.
void sort_urls_by_capture_score(std::vector<std::string>& urls, std::string_view page_url);

}  // namespace vd::engine::task_manager
