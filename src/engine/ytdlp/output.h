#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

// Reading what yt-dlp prints: progress lines, the media-size marker that our download command line asks for, and
// the error line of a failed run. Pure functions; a line of another kind gives none.
namespace vd::engine::ytdlp {

// What the download command line makes yt-dlp print before downloading, followed by "<width>x<height>".
inline constexpr std::string_view kMediaMarker = "__MORLINT_MEDIA__";
// What it prints once the finished file is in place, followed by that file's path.
inline constexpr std::string_view kFileMarker = "__MORLINT_FILE__";

struct YtdlpProgress {
  std::string speed;  // "<number> <unit>/s" as printed, or empty
  std::string eta;    // as printed ("00:42", "Unknown", or the elapsed time of the closing line), or empty
  double percent = 0;
  std::uint64_t total_bytes = 0;  // 0 when the line gives no size

  bool operator==(const YtdlpProgress&) const = default;
};

// A "[download]" progress line. Of the printed percentage and the fragment share ("frag n/m") the larger wins.
[[nodiscard]] std::optional<YtdlpProgress> parse_progress_line(std::string_view line);

// (width, height) of a marker line, both above 0.
[[nodiscard]] std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_media_marker(std::string_view line);

// The path of a file marker line; none for another line or an empty path.
[[nodiscard]] std::optional<std::string> parse_file_marker(std::string_view line);

// `number` times the unit ("B", "KiB", "MiB", "GiB", "TiB"; exact case), fraction cut off, saturating; 0 for
// any other unit, a negative product or NaN.
[[nodiscard]] std::uint64_t size_to_bytes(double number, std::string_view unit);

// The first line holding "ERROR:", trimmed; the whole output unchanged when there is none.
[[nodiscard]] std::string ytdlp_error_line(std::string_view output);

}  // namespace vd::engine::ytdlp
