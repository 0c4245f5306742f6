/*
 * Downloads the segments of a media playlist with a pool of threads and joins them into one file.
 * download_hls_segments drives the steps: read and check the playlist, create the folder, fetch
 * the init section on the calling thread, run the workers, join the parts and remove the folder.
 * The workers share one SegmentRun, in which an atomic counter hands out indices, each result goes
 * into the slot of its index, and a token stops the pool after a failure. The slots are read only
 * after the workers are joined, so they need no lock.
 */
#include "engine/downloader/hls_segments.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "app/logging.h"
#include "engine/downloader/hls_client.h"
#include "engine/downloader/hls_playlist.h"
#include "engine/downloader/hls_variants.h"
#include "engine/downloader/output_file.h"
#include "engine/tools/locate.h"
#include "platform/process.h"

namespace vd::engine::downloader {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using log::targets::kHlsDownloader;

constexpr double kMiB = 1024.0 * 1024.0;
constexpr double kKiB = 1024.0;

// Everything the segment workers of one call share.
struct SegmentRun {
  // The references are not owned; what they name has to outlive the workers, which holds because
  // the call that builds the run also joins them.
  const net::HttpClient& client;
  const DirectDownloadRequest& request;
  const std::vector<std::string>& urls;
  const fs::path& folder;
  // Set before the init section is fetched, although that section's bytes are not counted in
  // `bytes`. Speeds are averages since this moment.
  Clock::time_point start;
  // Trips with the task's cancel flag, or when a worker fails so that the others stop early.
  platform::CancelToken stop;
  // The next index to hand out. It can pass the number of segments, because a worker that finds
  // nothing left has raised it as well.
  std::atomic<std::size_t> next{0};
  // Segments finished successfully, in whatever order.
  std::atomic<std::uint64_t> done{0};
  std::atomic<std::uint64_t> bytes{0};
  std::mutex report_mutex{};
  // Guarded by report_mutex.
  double last_percent = 0;
  // One slot per segment; a failure only when it is the worker's own, never a stop caused by another's.
  std::vector<std::optional<app::Result<HlsSegmentResult>>> outcomes{};
};

std::string remaining_text(std::uint64_t seconds) { return fmt::format("{:02}:{:02}", seconds / 60, seconds % 60); }

// Needs `done` between 1 and `total` and a positive `elapsed`. With 5 of 20 segments done in 10 s
// the rate is 0.5 per second, so the other 15 take 30 s.
std::uint64_t remaining_seconds(std::uint64_t total, std::uint64_t done, double elapsed) {
  const double estimate = static_cast<double>(total - done) / (static_cast<double>(done) / elapsed);
  // The negation also catches NaN; casting NaN or too large a value to an integer would be
  // undefined.
  if (!(estimate < static_cast<double>(std::numeric_limits<std::uint64_t>::max()))) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return static_cast<std::uint64_t>(estimate);
}

// Reports after the first finished segment, every fifth and the last. Reports of several workers are made one
// at a time and never go below an earlier one, whatever order the workers finish their counting in.
void report_segment_progress(SegmentRun& run, std::uint64_t done) {
  const auto total = static_cast<std::uint64_t>(run.urls.size());
  if (!run.request.progress || !(done == 1 || done % 5 == 0 || done == total)) {
    return;
  }
  // The callback runs under this lock, so a slow one holds up other workers that have something to
  // report.
  std::scoped_lock lock(run.report_mutex);
  // Capped at 99 because the join is still to come; download_hls_segments reports 100 after it.
  const double percent = std::min(static_cast<double>(done) / static_cast<double>(total) * 100.0, 99.0);
  if (percent < run.last_percent) {
    return;
  }
  run.last_percent = percent;
  // The floor of one millisecond keeps the divisions below defined when the first segment arrives
  // at once.
  const double elapsed = std::max(std::chrono::duration<double>(Clock::now() - run.start).count(), 0.001);
  const auto bytes = run.bytes.load();
  (*run.request.progress)(percent, bytes, format_speed(static_cast<double>(bytes) / elapsed),
                          remaining_text(remaining_seconds(total, done, elapsed)));
}

app::Result<HlsSegmentResult> fetch_segment(SegmentRun& run, std::size_t index) {
  const auto path = run.folder / hls_segment_file_name(index);
  const auto written = fetch_to_file(run.client, run.urls[index], run.request, path,
                                     fmt::format("HLS segment {}", index), run.stop);
  if (!written) {
    return app::fail(written.error());
  }
  // Bytes are added before the count goes up, so a report for `done` segments includes at least
  // the bytes of those segments.
  run.bytes += *written;
  report_segment_progress(run, ++run.done);
  return HlsSegmentResult{path, index, *written};
}

// A worker thread never lets an exception out: it becomes that segment's failure.
app::Result<HlsSegmentResult> guarded_fetch_segment(SegmentRun& run, std::size_t index) {
  // An exception that leaves a thread's function ends the process through std::terminate. The
  // guard covers the progress callback as well, which runs inside fetch_segment.
  try {
    return fetch_segment(run, index);
  } catch (const std::exception& error) {
    return app::fail(app::AppError::other(fmt::format("HLS worker failed: {}", error.what())));
  }
}

void segment_worker(SegmentRun& run) {
  while (!run.stop.is_cancelled()) {
    // The atomic increment gives each index to exactly one worker.
    const auto index = run.next.fetch_add(1);
    if (index >= run.urls.size()) {
      return;
    }
    auto outcome = guarded_fetch_segment(run, index);
    if (!outcome && run.stop.is_cancelled()) {
      return;  // stopped by the cancel flag or by another worker's failure
    }
    if (!outcome) {
      // Two workers can both get past the check above before either cancels. Both failures are
      // then stored, and run_segment_workers picks the one with the lower index.
      run.stop.cancel();
    }
    // Needs no lock: no other worker holds this index, and the vector is not resized while the
    // pool runs.
    run.outcomes[index] = std::move(outcome);
  }
}

// Runs the pool and joins it; the segment files in index order, or the failure of the lowest failing segment.
app::Result<std::vector<fs::path>> run_segment_workers(SegmentRun& run) {
  // Has to happen before the first thread starts, as the workers write to their slots by index.
  run.outcomes.resize(run.urls.size());
  // No more threads than segments: 3 segments start 3 workers.
  const auto count = std::min(kHlsSegmentWorkers, run.urls.size());
  {
    // The inner scope is what joins the pool: the jthread destructors wait at its closing brace,
    // so everything after it sees finished workers.
    std::vector<std::jthread> workers;
    try {
      for (std::size_t i = 0; i < count; ++i) {
        workers.emplace_back(segment_worker, std::ref(run));
      }
    } catch (const std::exception& error) {
      // Starting a thread can throw. The workers already running are told to stop first, because
      // clear() joins them and would otherwise wait for the remaining downloads.
      run.stop.cancel();
      workers.clear();
      return app::fail(app::AppError::other(fmt::format("HLS worker failed: {}", error.what())));
    }
  }
  // Checked before the slots, since a cancelled run leaves some empty and would otherwise be
  // reported as a missing segment.
  if (auto cancelled = check_cancelled(run.request.cancel); !cancelled) {
    return app::fail(cancelled.error());
  }
  // Looks through all slots for a real failure first. The stop that follows a failure can leave
  // lower slots empty, and a single pass would then return the vaguer message below.
  for (auto& outcome : run.outcomes) {
    if (outcome && !*outcome) {
      return app::fail(std::move(outcome->error()));
    }
  }
  std::vector<fs::path> paths;
  for (auto& outcome : run.outcomes) {
    if (!outcome) {
      return app::fail(app::AppError::other("HLS segment task failed: the segment was not downloaded"));
    }
    paths.push_back(std::move((*outcome)->path));
  }
  return paths;
}

app::Status write_concat_list(const fs::path& list, const std::vector<fs::path>& parts) {
  std::string text;
  for (const auto& line : concat_list_lines(parts)) {
    text += text.empty() ? "" : "\n";
    text += line;
  }
  auto file = OutputFile::open(list, OutputFile::Mode::Truncate);
  if (!file) {
    return app::fail(file.error());
  }
  if (auto written = file->write(text); !written) {
    return written;
  }
  return file->close();
}

// True when ffmpeg joined the parts into `out`; false when it exited with a failure.
app::Result<bool> join_with_ffmpeg(const fs::path& folder, const std::vector<fs::path>& parts, const fs::path& out,
                                   const platform::CancelToken& token) {
  const auto list = folder / "concat.txt";
  if (auto written = write_concat_list(list, parts); !written) {
    return app::fail(written.error());
  }
  // "-safe 0" makes the concat demuxer accept absolute paths. Both output streams are discarded,
  // so no pipe has to be drained during the wait.
  platform::Command command{
      .program = tools::ffmpeg_path().string(),
      .args = {"-y", "-f", "concat", "-safe", "0", "-i", list.string(), "-c", "copy", out.string()},
      .stdout_mode = platform::Output::Discard,
      .stderr_mode = platform::Output::Discard,
  };
  auto child = platform::Child::spawn(command);
  if (!child) {
    return app::fail(app::AppError::ffmpeg("Failed to run ffmpeg: " + child.error().message()));
  }
  const auto status = child->wait(token);
  // Comes before the exit status, so that a cancelled join is not taken for a failed one and
  // followed by the bytewise join.
  if (token.is_cancelled()) {
    return app::fail(app::cancelled_error());
  }
  return status.success();
}

app::Status join_bytewise(const std::vector<fs::path>& parts, const fs::path& out) {
  // Truncating drops whatever a failed ffmpeg join left in `out`.
  auto file = OutputFile::open(out, OutputFile::Mode::Truncate);
  if (!file) {
    return app::fail(file.error());
  }
  for (const auto& part : parts) {
    if (auto appended = file->append_file(part); !appended) {
      return appended;
    }
  }
  return file->close();
}

// Only an ffmpeg that ran and exited with a failure leads on to the bytewise join. An unwritable
// list, a failed start or a cancellation ends the call with that error.
app::Status join_parts(const fs::path& folder, const std::vector<fs::path>& parts, const fs::path& out,
                       const platform::CancelToken& token) {
  if (tools::ffmpeg_usable()) {
    const auto joined = join_with_ffmpeg(folder, parts, out, token);
    if (!joined) {
      return app::fail(joined.error());
    }
    if (*joined) {
      return {};
    }
    log::warn(kHlsDownloader, "ffmpeg segment merge failed, falling back to binary concat");
  }
  return join_bytewise(parts, out);
}

// The addresses are already resolved against the playlist's own address.
struct MediaPlaylist {
  std::optional<std::string> map_uri;
  std::vector<std::string> segments;
};

app::Result<MediaPlaylist> read_media_playlist(const net::HttpClient& client, const std::string& url,
                                               const DirectDownloadRequest& request,
                                               const platform::CancelToken& token) {
  const auto text = fetch_playlist_text(client, url, request, token);
  if (!text) {
    return app::fail(text.error());
  }
  if (auto joinable = check_joinable_playlist(*text); !joinable) {
    return app::fail(joinable.error());
  }
  const auto base = playlist_base_url(url);
  MediaPlaylist playlist{find_map_uri(*text, base), playlist_uri_lines(*text, base)};
  // Later steps count on at least one segment; the progress percentage divides by their number.
  if (playlist.segments.empty()) {
    return app::fail(app::AppError::other("M3U8 media playlist has no segments"));
  }
  return playlist;
}

}  // namespace

// The unit is chosen before rounding, so 1,048,575 bytes per second still reads "1024.00 KiB/s".
std::string format_speed(double bytes_per_second) {
  if (bytes_per_second >= kMiB) {
    return fmt::format("{:.2f} MiB/s", bytes_per_second / kMiB);
  }
  if (bytes_per_second >= kKiB) {
    return fmt::format("{:.2f} KiB/s", bytes_per_second / kKiB);
  }
  if (bytes_per_second > 0) {
    return fmt::format("{:.0f} B/s", bytes_per_second);
  }
  return "Downloading...";
}

fs::path hls_segment_folder(const fs::path& output_dir, const fs::path& out) {
  auto stem = out.stem().string();
  if (stem.empty()) {
    stem = "video";
  }
  return output_dir / fmt::format(".{}_hls", stem);
}

// Five digits are the least width, not a limit: index 100000 gives "seg_100000.ts". The join
// follows the order of the parts list, so names need not sort.
std::string hls_segment_file_name(std::uint64_t index) { return fmt::format("seg_{:05}.ts", index); }

std::vector<std::string> concat_list_lines(const std::vector<fs::path>& parts) {
  std::vector<std::string> lines;
  lines.reserve(parts.size());
  for (const auto& part : parts) {
    std::string quoted;
    for (const char c : part.string()) {
      // A quote cannot be escaped inside a quoted string of the list, so the string is closed, an
      // escaped quote added and a new string opened: it's.ts becomes 'it'\''s.ts'.
      quoted += c == '\'' ? std::string_view(R"('\'')") : std::string_view(&c, 1);
    }
    lines.push_back(fmt::format("file '{}'", quoted));
  }
  return lines;
}

app::Result<fs::path> download_hls_segments(const DirectDownloadRequest& request, const std::string& playlist_url,
                                            const fs::path& out, const net::ConnectionPool& pool) {
  if (auto cancelled = check_cancelled(request.cancel); !cancelled) {
    return app::fail(cancelled.error());
  }
  const auto client = build_hls_client(request.proxy, pool);
  if (!client) {
    return app::fail(client.error());
  }
  const auto token = request.cancel ? request.cancel->child() : platform::CancelToken();
  const auto playlist = read_media_playlist(*client, playlist_url, request, token);
  if (!playlist) {
    return app::fail(playlist.error());
  }
  const auto folder = hls_segment_folder(request.output_dir, out);
  std::error_code error;
  if (fs::create_directories(folder, error); error) {
    return app::fail(app::AppError::io(error));
  }
  // The workers get a child token of their own, because a failing worker cancels it to stop the
  // rest.
  SegmentRun run{*client, request, playlist->segments, folder, Clock::now(), token.child()};

  std::vector<fs::path> parts;
  if (playlist->map_uri) {
    if (auto cancelled = check_cancelled(request.cancel); !cancelled) {
      return app::fail(cancelled.error());
    }
    const auto init = folder / "init.mp4";
    if (auto fetched = fetch_to_file(*client, *playlist->map_uri, request, init, "HLS init section", token);
        !fetched) {
      return app::fail(fetched.error());
    }
    // Goes in ahead of the segments, as players need the init section before the first fragment.
    parts.push_back(init);
  }
  auto segments = run_segment_workers(run);
  if (!segments) {
    return app::fail(segments.error());
  }
  parts.insert(parts.end(), segments->begin(), segments->end());

  if (auto joined = join_parts(folder, parts, out, token); !joined) {
    return app::fail(joined.error());
  }
  // The error is deliberately not looked at: the output is complete by now, and a folder that
  // cannot be removed does not turn the download into a failure.
  fs::remove_all(folder, error);
  if (request.progress) {
    (*request.progress)(100, run.bytes.load(), "Done", "");
  }
  return out;
}

}  // namespace vd::engine::downloader
