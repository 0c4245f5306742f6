/*
 * Runs ffmpeg as a child process that copies an HLS stream into one output file, and turns its
 * output into progress reports and a final status. The calling thread reads stdout line by line
 * through FfmpegProgress while a second thread scans stderr. Both pipes have to be drained at the
 * same time, or ffmpeg would block on the full one. The threads share the cancel token and one
 * atomic flag, which is evaluated only after the second thread is joined. The outcome is decided
 * in a fixed order: cancellation, exit status, lost segments, missing output.
 */
#include "engine/downloader/hls_ffmpeg.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <limits>
#include <thread>

#include <fmt/format.h>

#include "app/logging.h"
#include "engine/tools/locate.h"
#include "platform/process.h"
#include "platform/white_space.h"
#include "records/json/writer.h"

namespace vd::engine::downloader {

namespace {

namespace fs = std::filesystem;
using log::targets::kHlsDownloader;

constexpr double kMicrosPerSecond = 1'000'000.0;
constexpr double kReportStep = 0.2;
// Also the cap on the reported value, so a report made from ffmpeg's output never shows 100.
constexpr double kLastStretch = 99.0;

// The key is given with its '=', so a longer key that merely begins alike does not match. The
// result is a view into `line`.
std::optional<std::string_view> value_of(std::string_view line, std::string_view key) {
  if (!line.starts_with(key)) {
    return std::nullopt;
  }
  return platform::trim_white_space(line.substr(key.size()));
}

// Seconds as whole microseconds: negative and not-a-number give 0, too large a value the largest one.
std::uint64_t seconds_to_micros(double seconds) {
  const double micros = seconds * kMicrosPerSecond;
  // Written as a negation because every comparison with NaN is false; `micros <= 0` would let NaN
  // through to the cast.
  if (!(micros > 0)) {
    return 0;
  }
  // As a double the largest value rounds up to 2^64, so `>=` stops every number the cast below
  // could not represent, which would be undefined behaviour.
  if (micros >= static_cast<double>(std::numeric_limits<std::uint64_t>::max())) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return static_cast<std::uint64_t>(micros);
}

// from_chars accepts no leading '+', hence the strip. A minus sign, trailing characters, empty
// text and overflow all give no value.
std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
  if (text.starts_with('+')) {
    text.remove_prefix(1);
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

// Counts media time, not waiting time. Minutes do not roll over into hours: 3725 seconds left
// gives "62:05". A position at or past the end is caught first, because the unsigned subtraction
// would wrap around.
std::string remaining_media_time(std::uint64_t total_us, std::uint64_t position_us) {
  if (position_us >= total_us) {
    return "00:00";
  }
  const auto left = total_us - position_us;
  return fmt::format("{:02}:{:02}", left / 60'000'000, left / 1'000'000 % 60);
}

// A line break inside the referer would end its header line early and begin another header.
std::string without_line_breaks(std::string_view text) {
  std::string clean;
  std::ranges::copy_if(text, std::back_inserter(clean), [](char c) { return c != '\r' && c != '\n'; });
  return clean;
}

// The byte count is passed as 0, since this path does not measure it.
void report(const DirectDownloadRequest& request, double percent, std::string_view status,
            std::string_view remaining) {
  if (request.progress) {
    (*request.progress)(percent, 0, status, remaining);
  }
}

// ffmpeg leaves out a segment it cannot fetch and still exits with 0; its log is the only sign of the gap.
void watch_for_lost_segments(platform::OutputPipe errors, const platform::CancelToken& token,
                             std::atomic<bool>& segment_lost) {
  std::string line;
  platform::ReadStatus status{};
  // Goes on to the end of the stream even after a hit, so that the pipe stays drained. Overlong
  // lines are read past without being searched.
  while (platform::reads_on(status = errors.read_line(line, token))) {
    if (status == platform::ReadStatus::Line && line.find("Failed to open segment") != std::string::npos) {
      segment_lost = true;
    }
  }
}

app::Status cancelled() { return app::fail(app::cancelled_error()); }

}  // namespace

std::optional<FfmpegProgressReport> FfmpegProgress::read_line(std::string_view line) {
  if (const auto duration = value_of(line, "duration=")) {
    double seconds = 0;
    const auto [end, error] = std::from_chars(duration->data(), duration->data() + duration->size(), seconds);
    // The whole text has to be a number; for a value such as "N/A" the total stays as it was.
    if (error == std::errc() && end == duration->data() + duration->size()) {
      // A length of nothing would silence the reports; the playlist's own length is the better guess then.
      if (const auto micros = seconds_to_micros(seconds); micros > 0) {
        total_us_ = micros;
      }
    }
    return std::nullopt;
  }
  const auto position_text = value_of(line, "out_time_us=");
  // Without a known total there is nothing to divide by.
  if (!position_text || total_us_ == 0) {
    return std::nullopt;
  }
  const auto position = parse_unsigned(*position_text);
  if (!position) {
    return std::nullopt;
  }
  const double percent = static_cast<double>(*position) / static_cast<double>(total_us_) * 100.0;
  // With a total of 200 s and 50.0 reported last, position 100.2 s gives 50.1 and is dropped,
  // while 100.6 s gives 50.3 and is reported. Below 99 percent a position that moves backwards is
  // dropped too.
  if (percent < kLastStretch && percent - last_percent_ < kReportStep) {
    return std::nullopt;
  }
  last_percent_ = percent;
  return FfmpegProgressReport{std::min(percent, kLastStretch), remaining_media_time(total_us_, *position)};
}

std::vector<std::string> ffmpeg_hls_args(const std::string& url, const std::optional<std::string>& referer,
                                         const fs::path& out) {
  std::vector<std::string> args = {"-y", "-allowed_extensions", "ALL"};
  if (referer) {
    args.insert(args.end(), {"-headers", "Referer: " + without_line_breaks(*referer) + "\r\n"});
  }
  // The options before "-i" apply to the input, those after it to the output. aac_adtstoasc turns
  // the ADTS framing of AAC in transport streams into the form MP4 needs, and "pipe:1" sends the
  // progress lines to stdout.
  args.insert(args.end(), {"-i", url, "-c", "copy", "-bsf:a", "aac_adtstoasc", "-progress", "pipe:1", "-nostats",
                           out.string()});
  return args;
}

app::Status run_ffmpeg_hls(const DirectDownloadRequest& request, const std::string& url, const fs::path& out,
                           std::uint64_t playlist_total_us) {
  platform::Command command{
      .program = tools::ffmpeg_path().string(),
      .args = ffmpeg_hls_args(url, request.referer, out),
      .stdout_mode = platform::Output::Pipe,
      .stderr_mode = platform::Output::Pipe,
  };
  log::info(kHlsDownloader, "ffmpeg HLS download: {}", records::json::quoted_list(command.args));
  auto child = platform::Child::spawn(command);
  if (!child) {
    return app::fail(app::AppError::ffmpeg("Failed to run ffmpeg: " + child.error().message()));
  }
  auto output = child->take_stdout();
  if (!output) {
    return app::fail(app::AppError::ffmpeg("ffmpeg stdout not captured"));
  }
  // Without a cancel flag a fresh token takes its place, so the calls below need no separate path.
  const auto token = request.cancel ? request.cancel->child() : platform::CancelToken();
  std::atomic<bool> segment_lost = false;
  // Declared after the child, so it is joined (its read ends with the stream or the token) before the child
  // is killed and reaped on an early return.
  std::jthread error_reader(watch_for_lost_segments, std::move(*child->take_stderr()), token,
                            std::ref(segment_lost));
  FfmpegProgress progress(playlist_total_us);
  std::string line;
  platform::ReadStatus read{};
  while (platform::reads_on(read = output->read_line(line, token))) {
    if (read == platform::ReadStatus::Overlong) {
      continue;
    }
    if (const auto update = progress.read_line(line)) {
      report(request, update->percent, "Downloading...", update->remaining);
    }
  }
  // The read loop ends on a set token as well as at the end of the stream; this tells the two
  // apart.
  if (token.is_cancelled()) {
    return cancelled();
  }
  const auto status = child->wait(token);
  if (token.is_cancelled()) {
    return cancelled();
  }
  // The reader may still be working through the last log lines after ffmpeg has exited, so the
  // flag is final only once it is joined.
  error_reader.join();
  if (!status.success()) {
    return app::fail(app::AppError::ffmpeg("ffmpeg HLS download failed"));
  }
  if (segment_lost) {
    return app::fail(app::AppError::ffmpeg("ffmpeg could not fetch every segment"));
  }
  std::error_code error;
  // symlink_status does not follow links, so a link at `out` counts as output whatever it points
  // to. A status that cannot be read counts as missing.
  if (!fs::exists(fs::symlink_status(out, error))) {
    return app::fail(app::AppError::ffmpeg("ffmpeg finished but output file is missing"));
  }
  return {};
}

}  // namespace vd::engine::downloader
