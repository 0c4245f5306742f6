// Counts the processes one ffmpeg run starts, as the HLS downloader runs it (is ffmpeg usable, then the run of the
// located ffmpeg), with Debian's ffmpeg on the search path behind a wrapper that logs each start.
//
//   tool_runs_bench [RUNS]     # 10 by default
//
// The tools folder is an empty one of the driver's own, so ffmpeg is taken from the search path, the case that
// asks it for its version. Prints the processes started and the wall time from the first query to the end of the
// run, for the first run of the process and for the later ones.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <fmt/format.h>

#include "engine/media/ffmpeg_run.h"
#include "engine/tools/locate.h"
#include "platform/folders.h"
#include "platform/process.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::ranges::sort(values);
  return values[values.size() / 2];
}

struct Starts {
  std::size_t all = 0;
  std::size_t version = 0;  // of them, `ffmpeg -version`
};

Starts starts_in(const fs::path& log) {
  std::ifstream in(log);
  Starts starts;
  for (std::string line; std::getline(in, line);) {
    ++starts.all;
    starts.version += line == "-version" ? 1 : 0;
  }
  return starts;
}

struct RunFigures {
  Starts starts;
  double wall_ms = 0;  // from the first location query to the end of the run
};

RunFigures one_run(const fs::path& log) {
  const Starts before = starts_in(log);
  const auto start = Clock::now();
  const bool usable = vd::engine::tools::ffmpeg_usable();
  const auto ran = vd::engine::media::run_ffmpeg(
      {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "anullsrc=r=8000", "-t", "0.1", "-f", "null", "-"},
      vd::platform::Output::Discard);
  const double wall_ms = ms_since(start);
  if (!usable || !ran || !ran->status.success()) {
    std::fprintf(stderr, "ffmpeg run failed\n");
    std::exit(1);
  }
  const Starts after = starts_in(log);
  return {.starts = {.all = after.all - before.all, .version = after.version - before.version}, .wall_ms = wall_ms};
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  const fs::path root = fs::temp_directory_path() / fmt::format("vd-tool-runs-{}", ::getpid());
  fs::create_directories(root / "bin");
  fs::create_directories(root / "app");
  const fs::path log = root / "starts.log";
  {
    std::ofstream wrapper(root / "bin" / "ffmpeg");
    wrapper << fmt::format("#!/bin/sh\necho \"$*\" >> '{}'\nexec /usr/bin/ffmpeg \"$@\"\n", log.string());
  }
  fs::permissions(root / "bin" / "ffmpeg", fs::perms(0755));
  ::setenv("PATH", (root / "bin").string().append(":/usr/bin:/bin").c_str(), 1);
  vd::platform::override_exe_dir_for_testing(root / "app");

  std::vector<double> version_ms;
  for (int i = 0; i < runs; ++i) {
    vd::platform::Command command{.program = "/usr/bin/ffmpeg", .args = {"-version"}};
    const auto start = Clock::now();
    static_cast<void>(vd::platform::run_and_capture(command));
    version_ms.push_back(ms_since(start));
  }

  const RunFigures first = one_run(log);
  std::vector<double> walls;
  Starts later_most;
  for (int i = 0; i < runs; ++i) {
    const RunFigures later = one_run(log);
    later_most.all = std::max(later_most.all, later.starts.all);
    later_most.version = std::max(later_most.version, later.starts.version);
    walls.push_back(later.wall_ms);
  }

  std::printf("one `ffmpeg -version` started directly: median %.1f ms (%d runs)\n", median(version_ms), runs);
  std::printf("first ffmpeg run: %zu processes started (%zu of them ffmpeg -version), %.1f ms\n", first.starts.all,
              first.starts.version, first.wall_ms);
  std::printf("each of %d later ffmpeg runs: at most %zu processes started (%zu of them ffmpeg -version), median "
              "%.1f ms\n",
              runs, later_most.all, later_most.version, median(walls));
  fs::remove_all(root);
  return 0;
}
