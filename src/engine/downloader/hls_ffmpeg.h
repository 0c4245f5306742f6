#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/error.h"
#include "engine/downloader/download_request.h"

namespace vd::engine::downloader {

// One "Downloading..." report made from ffmpeg's progress output.
struct FfmpegProgressReport {
  double percent = 0;
  std::string remaining;

  bool operator==(const FfmpegProgressReport&) const = default;
};

// Turns the "key=value" lines of ffmpeg's -progress output into reports. The media's length comes from a
// "duration=" line when ffmpeg prints one, else from the playlist (ffmpeg's progress output has no duration
// of its own); without either there are no reports. A report is made whenever the position has moved on by at
// least 0.2 percent, and for every position from 99 percent on.
class FfmpegProgress {
 public:
  explicit FfmpegProgress(std::uint64_t playlist_total_us) : total_us_(playlist_total_us) {}

  [[nodiscard]] std::optional<FfmpegProgressReport> read_line(std::string_view line);

 private:
  std::uint64_t total_us_ = 0;
  double last_percent_ = 0;
};

// The arguments of ffmpeg for downloading the media playlist at `url` into `out` with stream copy. The referer
// travels as a "Referer:" header line (without any CR or LF of its own); the stream's other headers do not.
[[nodiscard]] std::vector<std::string> ffmpeg_hls_args(const std::string& url,
                                                       const std::optional<std::string>& referer,
                                                       const std::filesystem::path& out);

// Lets ffmpeg fetch the media playlist at `url` into `out`, reporting its progress against `playlist_total_us`
// until ffmpeg names a duration itself. ffmpeg passes over a segment it cannot fetch and still succeeds, so a
// run whose log reports such a segment fails too. A set cancel flag kills ffmpeg within about a second and
// ends the run with "Download cancelled". Blocks the calling thread; ffmpeg has ended before this returns.
[[nodiscard]] app::Status run_ffmpeg_hls(const DirectDownloadRequest& request, const std::string& url,
                                         const std::filesystem::path& out, std::uint64_t playlist_total_us);

}  // namespace vd::engine::downloader
