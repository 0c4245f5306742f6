#include "engine/ytdlp/output.h"

#include <array>
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"

namespace vd::engine::ytdlp {
namespace {

struct ProgressCase {
  std::string_view line;
  std::optional<YtdlpProgress> expected;
};

YtdlpProgress progress(double percent, std::uint64_t total, std::string speed, std::string eta) {
  return {std::move(speed), std::move(eta), percent, total};
}

TEST(YtdlpOutput, ProgressLines) {
  const std::array<ProgressCase, 20> cases{{
      // Recorded from yt-dlp 2023.03.04.
      {"[download]  45.3% of ~120.50MiB at    2.31MiB/s ETA 00:42 (frag 12/30)",
       progress(45.3, 126353408, "2.31 MiB/s", "00:42")},
      {"[download]  45.3% of ~120.50MiB at    2.31MiB/s ETA 00:42 (frag 27/30)",
       progress(90, 126353408, "2.31 MiB/s", "00:42")},
      {"[download]   7.2% of   13.93KiB at   19.94KiB/s ETA 00:00", progress(7.2, 14264, "19.94 KiB/s", "00:00")},
      {"[download] 100% of   13.93KiB in 00:00:01 at 19.86KiB/s", progress(100, 14264, "", "00:00:01")},
      {"[download]   0.0% of   10.00MiB at  Unknown B/s ETA Unknown", progress(0, 0, "", "")},
      {"[download]  12.0% of   10.00MiB at  512.00KiB/s ETA Unknown", progress(12, 10485760, "512.00 KiB/s", "Unknown")},
      {"[download]  12.0% of 1.5GiB ETA 01:02:03", progress(12, 1610612736, "", "01:02:03")},
      {"[download]    N/A% of ~  10.00MiB at  1.00MiB/s ETA Unknown", std::nullopt},
      {"[download] 100% of 10.00MiB", progress(100, 0, "", "")},
      {"[download] Destination: clip 50% off.mp4", std::nullopt},
      {"[download] clip.mp4 has already been downloaded", std::nullopt},
      {"[info] 45.3% of 10.00MiB at 1.00MiB/s ETA 00:10", std::nullopt},
      {"", std::nullopt},
      // The fragment rule: a zero total is ignored, the larger share wins.
      {"[download]  10.0% of 10.00MiB at 1.00MiB/s ETA 00:10 (frag 3/0)", progress(10, 10485760, "1.00 MiB/s", "00:10")},
      {"[download]  80.0% of 10.00MiB at 1.00MiB/s ETA 00:10 (frag 1/2)", progress(80, 10485760, "1.00 MiB/s", "00:10")},
      // Text the patterns let through but that does not read as a number.
      {"[download]  1.2.3% of 10.00MiB at 1.00MiB/s ETA 00:10", std::nullopt},
      {"[download]  .% of 10.00MiB ETA 00:10", std::nullopt},
      {"[download]  1.2.3%", std::nullopt},
      {"[download]  \u0664\u0665% of 10.00MiB ETA 00:10", std::nullopt},  // Arabic-Indic digits
      {"[download]\u00A0 5.% of .5KiB\u3000ETA 00:01", progress(5, 512, "", "00:01")},  // Unicode white space
  }};
  for (const auto& c : cases) {
    EXPECT_EQ(parse_progress_line(c.line), c.expected) << c.line;
  }
}

TEST(YtdlpOutput, MediaMarker) {
  using Size = std::pair<std::uint32_t, std::uint32_t>;
  const std::array<std::pair<std::string_view, std::optional<Size>>, 11> cases{{
      {"__MORLINT_MEDIA__1920x1080", Size{1920, 1080}},
      {"  __MORLINT_MEDIA__ 1920 x 1080 \r", Size{1920, 1080}},
      {"__MORLINT_MEDIA__+640x+360", Size{640, 360}},
      {"__MORLINT_MEDIA__NAxNA", std::nullopt},
      {"__MORLINT_MEDIA__0x0", std::nullopt},
      {"__MORLINT_MEDIA__1920x0", std::nullopt},
      {"__MORLINT_MEDIA__1920", std::nullopt},
      {"__MORLINT_MEDIA__1920x1080x3", std::nullopt},
      {"__MORLINT_MEDIA__4294967296x1080", std::nullopt},
      {"[info] __MORLINT_MEDIA__1920x1080", std::nullopt},
      {"__MORLINT_MEDIA__-1x1080", std::nullopt},
  }};
  for (const auto& [line, expected] : cases) {
    EXPECT_EQ(parse_media_marker(line), expected) << line;
  }
}

TEST(YtdlpOutput, FileMarker) {
  EXPECT_EQ(parse_file_marker("__MORLINT_FILE__/out/My clip .mp4\r"), "/out/My clip .mp4");
  EXPECT_EQ(parse_file_marker("__MORLINT_FILE__"), std::nullopt);
  EXPECT_EQ(parse_file_marker("[info] __MORLINT_FILE__/out/a.mp4"), std::nullopt);
  EXPECT_EQ(parse_file_marker("__MORLINT_MEDIA__640x360"), std::nullopt);
}

TEST(YtdlpOutput, SizeToBytes) {
  struct Case {
    double number;
    std::string_view unit;
    std::uint64_t bytes;
  };
  const std::array<Case, 10> cases{{
      {1.5, "KiB", 1536},
      {120.50, "MiB", 126353408},
      {2.31, "MiB", 2422210},  // 2422210.56 cut
      {1, "GiB", 1073741824},
      {1, "TiB", 1099511627776},
      {999, "B", 999},
      {5, "kB", 0},
      {5, "mib", 0},
      {-3, "MiB", 0},
      {1e30, "TiB", std::numeric_limits<std::uint64_t>::max()},
  }};
  for (const auto& c : cases) {
    EXPECT_EQ(size_to_bytes(c.number, c.unit), c.bytes) << c.number << " " << c.unit;
  }
  EXPECT_EQ(size_to_bytes(std::nan(""), "MiB"), 0u);
}

TEST(YtdlpOutput, ErrorLine) {
  const std::array<std::pair<std::string_view, std::string_view>, 5> cases{{
      {"[youtube] abc: Downloading webpage\nWARNING: slow\n   ERROR: [youtube] abc: Video unavailable  \r\nERROR: second\n",
       "ERROR: [youtube] abc: Video unavailable"},
      {"[generic] x\nno error here\n", "[generic] x\nno error here\n"},
      {"error: lower case does not count\r\n", "error: lower case does not count\r\n"},
      {"", ""},
      {"last ERROR: without line feed", "last ERROR: without line feed"},
  }};
  for (const auto& [output, expected] : cases) {
    EXPECT_EQ(ytdlp_error_line(output), expected) << output;
  }
}

std::string run_checked(platform::Command command) {
  const auto token = platform::CancelToken().with_deadline(platform::CancelToken::Clock::now() + std::chrono::seconds(60));
  auto result = platform::run_and_capture(command, token);
  EXPECT_TRUE(result.has_value());
  EXPECT_TRUE(result && result->status.success()) << command.program << ": " << (result ? result->err : "");
  return result ? result->out + result->err : "";
}

// Debian's yt-dlp downloads a clip that ffmpeg made from a loopback server; every line it prints must read.
TEST(YtdlpOutput, RealYtdlpOutputReads) {
  test::TempDir dir;
  platform::Command ffmpeg;
  ffmpeg.program = "/usr/bin/ffmpeg";
  ffmpeg.args = {"-loglevel", "error", "-f", "lavfi", "-i", "testsrc=duration=3:size=320x240:rate=10",
                 "-pix_fmt", "yuv420p", (dir.path() / "clip.mp4").string()};
  run_checked(ffmpeg);
  const auto clip_size = std::filesystem::file_size(dir.path() / "clip.mp4");

  test::LoopbackServer server;
  server.routes().set_mount_point("/", dir.path().string());
  server.start();

  platform::Command ytdlp;
  ytdlp.program = "/usr/bin/yt-dlp";
  ytdlp.args = {"--ignore-config", "--no-cache-dir", "--newline", "--progress", "--no-part", "--limit-rate", "20K",
                "--print", "before_dl:__MORLINT_MEDIA__%(width)sx%(height)s",
                "-o", (dir.path() / "out.%(ext)s").string(), "--", server.url("/clip.mp4")};
  const auto output = run_checked(ytdlp);

  std::vector<YtdlpProgress> progress;
  bool marker_seen = false;
  std::size_t start = 0;
  while (start < output.size()) {
    const auto end = std::min(output.find('\n', start), output.size());
    const auto line = std::string_view(output).substr(start, end - start);
    start = end + 1;
    if (line.starts_with(kMediaMarker)) {
      marker_seen = true;
      EXPECT_EQ(parse_media_marker(line), std::nullopt) << "a direct file has no known size: " << line;
    } else if (line.starts_with("[download]") && line.find('%') != std::string_view::npos) {
      const auto parsed = parse_progress_line(line);
      ASSERT_TRUE(parsed.has_value()) << line;
      // yt-dlp prints the size rounded to two decimals of KiB.
      EXPECT_NEAR(static_cast<double>(parsed->total_bytes), static_cast<double>(clip_size), 10.0) << line;
      progress.push_back(*parsed);
    }
  }
  EXPECT_TRUE(marker_seen) << output;
  ASSERT_FALSE(progress.empty()) << output;
  EXPECT_EQ(progress.back().percent, 100) << output;
  EXPECT_EQ(progress.back().speed, "") << "the closing line's speed stands after \"in\"";
  EXPECT_FALSE(progress.back().eta.empty());
}

}  // namespace
}  // namespace vd::engine::ytdlp
