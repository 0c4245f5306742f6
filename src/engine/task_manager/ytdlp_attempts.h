#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/config.h"
#include "app/error.h"
#include "engine/event_sink.h"
#include "engine/task_manager/downloaded_file.h"
#include "engine/task_manager/task_control.h"
#include "engine/task_manager/task_manager.h"
#include "records/download_options.h"
#include "records/download_task.h"

namespace vd::engine::task_manager {

// One yt-dlp run of a YouTube page download: the settings (they differ only in their cookie fields) and the
// optional overrides of the command line. An empty proxy override means "no proxy".
struct YtdlpAttempt {
  app::AppConfig settings{};
  std::optional<std::string> proxy_override{};
  std::optional<std::string> player_clients{};
  std::optional<std::string> remote_components{};
  std::optional<std::string> format_override{};
  bool operator==(const YtdlpAttempt&) const = default;
};

inline constexpr std::string_view kProgressiveFallbackFormat = "18/22/b/best[ext=mp4]/best";

// The simpler format a YouTube page falls back to last: below the asked height when the task has captured URLs
// and asks for more than 360 lines, the progressive formats for "best" (or no quality), else none.
[[nodiscard]] std::optional<std::string> youtube_fallback_format(const records::DownloadTask& task,
                                                                 const records::DownloadOptions& options);

// The ordered runs for a YouTube page: each proxy, each player-client set, each challenge-component source, each
// further cookie source, then each proxy with the fallback format. `probe_settings` are the settings with the
// Browser Probe's cookies, `proxy_candidates` the download proxies found on this machine.
[[nodiscard]] std::vector<YtdlpAttempt> youtube_attempt_list(const app::AppConfig& settings,
                                                            const app::AppConfig& probe_settings,
                                                            const std::vector<std::string>& proxy_candidates,
                                                            const records::DownloadTask& task,
                                                            const records::DownloadOptions& options);

// Whether another YouTube attempt may help after a failure with this (lower-cased) text: a format, sign-in or
// challenge, network or forbidden failure.
[[nodiscard]] bool youtube_failure_allows_next_attempt(std::string_view lowered);

// The error a YouTube download ends with: yt-dlp's text replaced by what the user can do for a missing format
// or a refused sign-in, else the error itself.
[[nodiscard]] app::AppError youtube_final_error(app::AppError error);

// Downloads `url` of the task with yt-dlp: one run with the settings as they are, or for a YouTube page the
// attempt list above, walked until a run succeeds or a failure says that no other attempt would help. The first
// missing-format failure of a YouTube call updates yt-dlp and repeats that attempt once. The output is named
// with the task's file stem; a success gives the file yt-dlp reported.
[[nodiscard]] DownloadedFile download_with_ytdlp(const std::string& url, const records::DownloadTask& task,
                                                 const records::DownloadOptions& options,
                                                 const app::AppConfig& settings, const std::shared_ptr<TaskList>& tasks,
                                                 EventSink& events, const std::optional<TaskControl>& control);

}  // namespace vd::engine::task_manager
