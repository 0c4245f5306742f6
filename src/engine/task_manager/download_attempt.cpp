/*
 * Takes one task from its URL to a file on disk. It marks the task probing, resolves the URL into
 * media, settles the folder and file stem, marks the task downloading and then walks a chain of
 * routes: direct streams, manifests and captured URLs through yt-dlp, and last yt-dlp on the
 * task's own URL. A route answers with an empty optional to let the next one try, or with a file
 * or an error that ends the attempt. Both status changes are made under the list lock, and only
 * while no pause or stop has reached the task.
 */
#include "engine/task_manager/download_attempt.h"

#include <algorithm>
#include <cmath>
#include <system_error>

#include "app/logging.h"
#include "engine/browser/capture_score.h"
#include "engine/downloader/file_name.h"
#include "engine/downloader/media_content.h"
#include "engine/downloader/task_files.h"
#include "engine/intelligence/intelligence_engine.h"
#include "engine/intelligence/stream_selection.h"
#include "engine/probe/probe_owner.h"
#include "engine/task_manager/direct_streams.h"
#include "engine/task_manager/progress.h"
#include "engine/task_manager/stopping.h"
#include "engine/task_manager/task_folders.h"
#include "engine/task_manager/ytdlp_attempts.h"
#include "engine/ytdlp/sites.h"
#include "platform/ascii.h"
#include "platform/unicode.h"
#include "platform/white_space.h"

namespace vd::engine::task_manager {

namespace {

using intelligence::MediaStream;
using intelligence::ResolvedMedia;
using records::DownloadOptions;
using records::DownloadTask;
using records::Platform;

constexpr std::string_view kYoutubeCdnHost = "googlevideo.com";
constexpr std::string_view kCapturedMediaFailed =
    "Captured media download failed. The stream URL may have expired \u2014 open Browser Probe again, play the "
    "video, then download the new captured link. Or set browser cookies in Settings and retry Analyze.";

bool cancelled(const std::optional<TaskControl>& control) {
  return control && control.value().cancelled.is_cancelled();
}

bool contains(const std::vector<std::string>& urls, std::string_view url) {
  return std::ranges::find(urls, url) != urls.end();
}

bool is_exact_video(const DownloadOptions& options) {
  return options.format == records::FormatOption::Video &&
         options.quality_policy == records::QualityPolicy::Exact;
}

// Looks at the whole URL without regard to case, query included, so both "/live/a.M3U8?x=1" and
// "/play?src=a.mpd" count as manifests.
bool is_manifest_url(std::string_view url) {
  const auto lowered = platform::ascii_lower(url);
  return lowered.find(".m3u8") != std::string::npos || lowered.find(".mpd") != std::string::npos;
}

// For exact video only the asked height counts; an unknown height matches an unknown target only.
bool passes_exact_height(const MediaStream& stream, const DownloadOptions& options) {
  return !is_exact_video(options) || stream.height == intelligence::quality_to_height(options.quality);
}

// The pointers lead into `media.streams`, so they hold only while `media` is neither changed nor
// moved. With `keep_order` the analysis's own order stands instead of the tallest-first one.
std::vector<const MediaStream*> stream_refs(const ResolvedMedia& media, bool keep_order) {
  std::vector<const MediaStream*> refs;
  for (const auto& stream : media.streams) {
    refs.push_back(&stream);
  }
  return keep_order ? refs : sort_streams_by_height_bitrate(std::move(refs));
}

// What the routes share. The first four members are references to the caller's arguments, so an
// Attempt must not outlive the call that made it.
struct Attempt {
  const DownloadTask& task;
  const std::shared_ptr<TaskList>& tasks;
  EventSink& events;
  const std::optional<TaskControl>& control;
  // A copy taken at the start: settings changed during the download do not reach this attempt.
  app::AppConfig settings;
  // The task as the download sees it, with the resolved folder, title, platform and file stem;
  // `task` stays as it was passed in.
  DownloadTask working{};
  DownloadOptions options{};
  ResolvedMedia media{};
  Platform task_platform = Platform::Other;
  bool direct_task_url = false;
  // A YouTube URL that is not itself a media URL. Such a task skips the built-in downloader and
  // the captured CDN links.
  bool youtube_page = false;
};

// A failure that ends the attempt: it names a cancellation or the flag is set.
bool ends_attempt(const app::AppError& error, const Attempt& attempt) {
  // The flag is asked as well because a run that was stopped from outside may report an ordinary
  // failure. Going by the error alone, the caller would move on to the next URL after a stop.
  return is_cancellation(error) || cancelled(attempt.control);
}

// The file a yt-dlp run wrote: the one it reported when that is there and is a file of the task's stem in its
// folder, else the newest named from the task's stem. A file that is no media fails the run.
DownloadedFile try_ytdlp(const Attempt& attempt, const std::string& url) {
  auto run = download_with_ytdlp(url, attempt.working, attempt.options, attempt.settings, attempt.tasks,
                                 attempt.events, attempt.control);
  if (!run) {
    return run;
  }
  const auto stem = downloader::task_file_stem(attempt.working);
  auto file = *run ? downloader::file_of_stem(**run, attempt.working.output_path, stem) : std::nullopt;
  std::error_code error;
  // With the error code the test does not throw: a path that cannot be examined counts as no file
  // and leads to the search below.
  if (!file || !std::filesystem::is_regular_file(*file, error)) {
    // Several tasks may download into one folder, so the stems of the others go along with the
    // search.
    const auto other_stems = downloader::other_file_stems(attempt.working, *attempt.tasks->lock());
    file = downloader::find_newest_media_file(attempt.working.output_path, stem, other_stems);
  }
  if (file) {
    if (auto media = downloader::check_media_content(*file); !media) {
      return app::fail(std::move(media).error());
    }
  }
  // May be empty: the run succeeded but no file of the task was found. That is still a success to
  // the routes, so no further URL is tried.
  return file;
}

// Whether the attempt may still write the stored task's status: it is running and no stop has reached it. Asked
// under the list lock, where a pause writes its status before it sets the flag and a cancel after, so neither is
// undone. A task no longer listed gets no writes and does not stop the attempt.
bool may_write_status(const DownloadTask* stored, const std::optional<TaskControl>& control) {
  return stored == nullptr || (records::is_running(stored->status) && !cancelled(control));
}

// Marks the task probing; false, with nothing changed or saved, when a pause or a stop came first.
bool mark_probing(TaskList& tasks, const std::string& id, const std::optional<TaskControl>& control) {
  {
    const auto list = tasks.lock();
    auto* stored = find_task(*list, id);
    if (!may_write_status(stored, control)) {
      return false;
    }
    if (stored != nullptr) {
      stored->status = records::TaskStatus::Probing;
      stored->error_message.reset();
    }
  }
  // Done after the block so that the list lock is already released. A failed save is ignored,
  // since the attempt itself does not depend on it.
  static_cast<void>(save_task_list(tasks));
  return true;
}

app::Result<std::filesystem::path> prepare_output_dir(const DownloadTask& task, const ResolvedMedia& media,
                                                      bool auto_classify) {
  // A task that ran before has its classified folder stored as its output path. Stripping first
  // keeps a retry from nesting those folders one level deeper each time.
  const auto base = strip_classified_dirs(task.output_path, task.category);
  auto folder = classified_output_dir(base, media.platform, task.category, auto_classify);
  // Paths compare part by part, so "a//b" equals "a/b". When they are equal the stored spelling is
  // kept, which keeps the task's path unchanged.
  if (folder == task.output_path) {
    folder = task.output_path;
  }
  std::error_code error;
  // A folder that already exists is not an error here.
  std::filesystem::create_directories(folder, error);
  if (error) {
    return app::fail(app::AppError::io(error));
  }
  return folder;
}

// Stems of the other tasks with files to come in `folder`; a completed task's files are on disk.
std::vector<std::string> claimed_stems(const std::vector<DownloadTask>& list, const std::string& id,
                                       const std::filesystem::path& folder) {
  std::vector<std::string> claimed;
  for (const auto& other : list) {
    // A paused or failed task keeps its claim, because it may be resumed and write under its stem
    // again. The task itself is left out, so its own stem does not block it.
    if (other.id != id && other.file_stem && other.status != records::TaskStatus::Completed &&
        other.output_path == folder) {
      claimed.push_back(*other.file_stem);
    }
  }
  return claimed;
}

// Marks the task downloading into `folder` and records the folder as one this installation downloads it into;
// returns its file stem there, or nothing, with nothing changed or saved, when a pause or a stop came first. In a
// folder it downloaded the task into before, the stored stem stays whatever the folder holds (its files there are
// its own); elsewhere a free stem is chosen. The folder is listed and resolved before the lock is taken; claims and
// the status are decided under it.
std::optional<std::string> mark_downloading(TaskList& tasks, const std::string& id, const ResolvedMedia& media,
                                            const std::filesystem::path& folder, double start_progress,
                                            const std::optional<TaskControl>& control) {
  const auto names = downloader::folder_entry_names(folder);
  const auto recorded = downloader::recorded_folder_form(folder);
  const auto base = downloader::title_file_stem(media.title);
  std::string stem;
  {
    const auto list = tasks.lock();
    auto* stored = find_task(*list, id);
    if (!may_write_status(stored, control)) {
      return std::nullopt;
    }
    const auto claimed = claimed_stems(*list, id, folder);
    // A folder whose recorded form could not be found counts as new, so a stem is chosen for it.
    // The same goes for a task that is no longer listed.
    if (stored && stored->file_stem && recorded && downloader::downloaded_into(*stored, *recorded)) {
      stem = *stored->file_stem;
    } else {
      stem = downloader::choose_file_stem(base, stored ? stored->file_stem : std::nullopt, names, claimed);
    }
    if (stored) {
      // Must come after the check above: once the folder is recorded, the task would look as if it
      // had downloaded there before and would keep a stem that may belong to other files.
      if (recorded) {
        downloader::record_download_folder(*stored, *recorded);
      }
      stored->file_stem = stem;
      stored->status = records::TaskStatus::Downloading;
      stored->title = media.title;
      stored->thumbnail_url = media.thumbnail;
      stored->duration = media.duration;
      stored->platform = media.platform;
      stored->resolver = media.resolver;
      stored->output_path = folder;
      // A resumed task does not jump back: one stored at 42 stays at 42 even when the start value
      // is 0.1.
      stored->progress = std::max(stored->progress, start_progress);
      stored->speed = "connecting";
    }
  }
  static_cast<void>(save_task_list(tasks));
  return stem;
}

DownloadOptions options_for(const DownloadTask& working, const std::filesystem::path& folder) {
  DownloadOptions options{};
  options.quality = working.quality;
  options.quality_policy = working.quality_policy;
  options.format = working.format;
  // The option is text and must be valid UTF-8, which a folder name need not be. The unaltered
  // path travels in the working task's `output_path`.
  options.output_dir = platform::to_valid_utf8(folder.string());
  // Left unset instead of empty when nothing was captured, so that the presence test in
  // apply_youku_cap is enough.
  if (!working.captured_urls.empty()) {
    options.captured_urls = working.captured_urls;
  }
  return options;
}

// Lowers an open or very high quality to 1080p for Youku, unless exact video was asked for: " Best
// ", "4K" and an empty quality become "1080p", while "720p" stays. Captured URLs are put in score
// order whether or not the quality changed.
void apply_youku_cap(Attempt& attempt) {
  if (attempt.task_platform != Platform::Youku || is_exact_video(attempt.options)) {
    return;
  }
  const std::string quality(platform::trim_white_space(attempt.options.quality));
  if (quality.empty() || is_best_quality(quality) || quality == "1440p" || quality == "4K" || quality == "8K") {
    log::info(log::targets::kTaskManager, "Youku: using playable-first quality cap 1080p (was {})", quality);
    attempt.options.quality = "1080p";
  }
  if (attempt.options.captured_urls) {
    sort_urls_by_capture_score(*attempt.options.captured_urls, attempt.task.url);
  }
}

// Route A. Nothing when it did not finish the download and the next route may follow.
std::optional<DownloadedFile> try_direct_candidates(const Attempt& attempt,
                                                    const std::vector<std::string>& candidates) {
  auto direct = download_direct_streams(candidates, attempt.working, attempt.media, attempt.options,
                                        attempt.settings, attempt.tasks, attempt.events, attempt.control);
  if (direct) {
    return direct;
  }
  // A task whose own URL is the media has no page to fall back on, so the error of the direct
  // download is final.
  if (ends_attempt(direct.error(), attempt) || attempt.direct_task_url) {
    return app::fail(std::move(direct).error());
  }
  log::warn(log::targets::kTaskManager, "Direct stream downloads failed for {}, falling back to yt-dlp: {}",
            attempt.task.id, direct.error().display());
  // YouTube CDN links are not handed to yt-dlp one by one; the later routes take over.
  if (urls_have_youtube_cdn(candidates)) {
    return std::nullopt;
  }
  // A second chance for the same URLs, this time through yt-dlp. The first success wins, and a
  // failure is only logged unless it ends the attempt.
  for (const auto& url : candidates) {
    auto run = try_ytdlp(attempt, url);
    if (run) {
      return run;
    }
    if (ends_attempt(run.error(), attempt)) {
      return app::fail(std::move(run).error());
    }
    log::warn(log::targets::kTaskManager, "Progressive media yt-dlp failed for {} ({}): {}", attempt.task.id, url,
              run.error().display());
  }
  return std::nullopt;
}

// Lists the URLs for yt-dlp in order of preference: the selected stream if it is a manifest, the
// other manifests, then captured media by score. Repeats are dropped, and so are captured URLs
// that the direct route has already had.
std::vector<std::string> adaptive_candidates(const Attempt& attempt, const std::vector<std::string>& direct) {
  std::vector<std::string> list;
  const auto& options = attempt.options;
  const auto* selected =
      intelligence::select_stream(attempt.media, options.quality, options.format, is_exact_video(options));
  if (selected != nullptr && !selected->url.empty() && ytdlp::is_direct_media_url(selected->url) &&
      is_manifest_url(selected->url)) {
    list.push_back(selected->url);
  }
  for (const auto* stream : stream_refs(attempt.media, attempt.task_platform == Platform::Youku)) {
    if (passes_exact_height(*stream, options) && !stream->url.empty() && ytdlp::is_direct_media_url(stream->url) &&
        is_manifest_url(stream->url) && !contains(list, stream->url)) {
      list.push_back(stream->url);
    }
  }
  // Sorted as a copy, because the task is read-only here and its own order must stay.
  auto captured = attempt.task.captured_urls;
  sort_urls_by_capture_score(captured, attempt.task.url);
  for (auto& url : captured) {
    if (ytdlp::is_direct_media_url(url) && !(attempt.youtube_page && is_youtube_cdn_url(url)) &&
        !contains(list, url) && !contains(direct, url)) {
      list.push_back(std::move(url));
    }
  }
  return list;
}

// Route B.
std::optional<DownloadedFile> try_adaptive_candidates(const Attempt& attempt, const std::vector<std::string>& direct) {
  for (const auto& url : adaptive_candidates(attempt, direct)) {
    // Skips a URL that route A has already tried, which can still get here when it counts as both
    // a manifest and a progressive file.
    if (ytdlp::is_progressive_media_url(url) && contains(direct, url)) {
      continue;
    }
    auto run = try_ytdlp(attempt, url);
    if (run) {
      return run;
    }
    if (ends_attempt(run.error(), attempt)) {
      return app::fail(std::move(run).error());
    }
    log::warn(log::targets::kTaskManager, "Adaptive media download failed for {} ({}): {}", attempt.task.id, url,
              run.error().display());
  }
  return std::nullopt;
}

// Route C: the dead ends where yt-dlp on the task URL cannot help.
std::optional<DownloadedFile> captured_dead_end(const Attempt& attempt) {
  const bool captured_media = std::ranges::any_of(attempt.task.captured_urls, ytdlp::is_direct_media_url);
  if (captured_media) {
    // Captured media is the better source for such a page, so once it has failed the attempt ends
    // with advice to capture again. YouTube is the exception and goes on to its watch page.
    if (attempt.task_platform != Platform::Youtube) {
      return app::fail(app::AppError::other(std::string(kCapturedMediaFailed)));
    }
    log::warn(log::targets::kTaskManager, "YouTube captured stream failed for {}; falling back to watch-page yt-dlp",
              attempt.task.id);
  }
  // A manifest URL passes, since yt-dlp can still be run on it directly; another direct URL has
  // nothing left to try.
  if (attempt.direct_task_url && !is_manifest_url(attempt.task.url)) {
    return app::fail(app::AppError::other("Direct media download failed and no page URL fallback is available"));
  }
  return std::nullopt;
}

// Fills in the facts about the URL, then tries the routes in order. The facts come first because
// the cap and each route read them.
DownloadedFile run_routes(Attempt& attempt) {
  attempt.task_platform = ytdlp::detect_platform(attempt.task.url);
  attempt.direct_task_url = ytdlp::is_direct_media_url(attempt.task.url);
  attempt.youtube_page = attempt.task_platform == Platform::Youtube && !attempt.direct_task_url;
  // Must run before candidates are gathered, since the stream selection reads the capped quality.
  apply_youku_cap(attempt);
  std::vector<std::string> direct;
  // For a YouTube page the list stays empty, which skips route A altogether.
  if (!attempt.youtube_page) {
    for (auto& url : direct_stream_candidates(attempt.media, attempt.options)) {
      // Only progressive files suit the built-in downloader; manifests are gathered again for
      // route B.
      if (ytdlp::is_progressive_media_url(url)) {
        direct.push_back(std::move(url));
      }
    }
  }
  if (!direct.empty()) {
    if (auto done = try_direct_candidates(attempt, direct)) {
      return std::move(*done);
    }
  }
  if (auto done = try_adaptive_candidates(attempt, direct)) {
    return std::move(*done);
  }
  if (auto done = captured_dead_end(attempt)) {
    return std::move(*done);
  }
  // The last resort: its error is what the caller gets when nothing worked.
  return try_ytdlp(attempt, attempt.task.url);
}

}  // namespace

DownloadedFile run_download_attempt(const DownloadTask& task, const std::shared_ptr<SharedConfig>& config,
                                    const std::shared_ptr<TaskList>& tasks, EventSink& events,
                                    const std::optional<TaskControl>& control) {
  if (cancelled(control)) {
    return app::fail(cancelled_error());
  }
  Attempt attempt{.task = task, .tasks = tasks, .events = events, .control = control, .settings = *config->lock()};
  // NaN is handled apart because std::max would return it: no comparison with NaN is true.
  // Otherwise 0 becomes 0.1 and 42 stays 42.
  const double start_progress = std::isnan(task.progress) ? 0.1 : std::max(task.progress, 0.1);
  if (!mark_probing(*tasks, task.id, control)) {
    return app::fail(cancelled_error());
  }
  const auto engine = intelligence::make_intelligence_engine();
  // The page's probe cancel never reaches this analysis; the task's own stop does.
  auto media = intelligence::resolve_with_timeout(engine, task.url, task.captured_urls, attempt.settings,
                                                  control ? control->cancelled : platform::CancelToken(),
                                                  intelligence::kAnalysisTimeLimit, probe::ProbeOwner::Download);
  // Asked before the result is looked at, so a stop during the analysis is reported as a
  // cancellation whatever error the analysis gave.
  if (cancelled(control)) {
    return app::fail(cancelled_error());
  }
  if (!media) {
    return app::fail(std::move(media).error());
  }
  auto folder = prepare_output_dir(task, *media, attempt.settings.auto_classify);
  if (!folder) {
    return app::fail(std::move(folder).error());
  }
  const auto stem = mark_downloading(*tasks, task.id, *media, *folder, start_progress, control);
  if (!stem) {
    return app::fail(cancelled_error());
  }
  emit_download_progress(events, {.task_id = task.id,
                                  .progress = start_progress,
                                  .speed = "connecting",
                                  .eta = "",
                                  .status = records::TaskStatus::Downloading,
                                  .file_size = task.file_size,
                                  .downloaded_size = task.downloaded_size});
  attempt.working = task;
  attempt.working.output_path = *folder;
  attempt.working.platform = media->platform;
  attempt.working.title = media->title;
  attempt.working.file_stem = *stem;
  attempt.options = options_for(attempt.working, *folder);
  // Moved only now, because the lines above still read the title and platform. The routes take
  // pointers into the streams, so the media must stay put from here on.
  attempt.media = std::move(*media);
  return run_routes(attempt);
}

// Puts the selected stream first and the others behind it, tallest first, or in the analysis's
// order for Youku. With heights 480, 720 and 1080 and the 720 one selected, the result is 720,
// 1080, 480. Manifests may be among them, so run_routes filters the list.
std::vector<std::string> direct_stream_candidates(const ResolvedMedia& media, const DownloadOptions& options) {
  std::vector<std::string> list;
  const auto* selected =
      intelligence::select_stream(media, options.quality, options.format, is_exact_video(options));
  if (selected != nullptr && !selected->url.empty() && ytdlp::is_direct_media_url(selected->url)) {
    list.push_back(selected->url);
  }
  for (const auto* stream : stream_refs(media, media.platform == Platform::Youku)) {
    if (passes_exact_height(*stream, options) && !stream->url.empty() && ytdlp::is_direct_media_url(stream->url) &&
        !contains(list, stream->url)) {
      list.push_back(stream->url);
    }
  }
  return list;
}

// Ignores case but not spaces, so a caller with raw text must trim it first, as apply_youku_cap
// does.
bool is_best_quality(std::string_view quality) { return platform::ascii_iequals(quality, "best"); }

bool is_youtube_cdn_url(std::string_view url) {
  return platform::ascii_lower(url).find(kYoutubeCdnHost) != std::string::npos;
}

bool urls_have_youtube_cdn(const std::vector<std::string>& urls) {
  return std::ranges::any_of(urls, [](const auto& url) { return is_youtube_cdn_url(url); });
}

// An unknown height or bitrate counts as 0 and sorts last. Height decides before bitrate: 1080 at
// 2000 comes before 720 at 9000. Equal streams keep their order.
std::vector<const MediaStream*> sort_streams_by_height_bitrate(std::vector<const MediaStream*> streams) {
  std::ranges::stable_sort(streams, [](const MediaStream* a, const MediaStream* b) {
    const auto height_a = a->height.value_or(0);
    const auto height_b = b->height.value_or(0);
    if (height_a != height_b) {
      return height_a > height_b;
    }
    return a->bitrate.value_or(0) > b->bitrate.value_or(0);
  });
  return streams;
}

// Highest score first, with equal scores in their old order. Each URL is scored once, up front,
// instead of at every comparison.
void sort_urls_by_capture_score(std::vector<std::string>& urls, std::string_view page_url) {
  std::vector<std::pair<std::int64_t, std::string>> scored;
  scored.reserve(urls.size());
  for (auto& url : urls) {
    // std::move is only a cast, and the string is emptied when the pair is built, after the score
    // has been computed from it.
    scored.emplace_back(browser::score_capture_url(url, page_url), std::move(url));
  }
  std::ranges::stable_sort(scored, [](const auto& a, const auto& b) { return a.first > b.first; });
  for (std::size_t index = 0; index < urls.size(); ++index) {
    urls[index] = std::move(scored[index].second);
  }
}

}  // namespace vd::engine::task_manager
