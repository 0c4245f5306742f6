// Counts the processes one ffmpeg run starts, as the HLS downloader runs it (is ffmpeg usable, where is it, then
// the run), with Debian's ffmpeg on the search path behind a wrapper that logs each start.
//
//   tool_runs_bench [RUNS]     # 10 by default
//
// The tools folder is an empty one of the driver's own, so ffmpeg is taken from the search path, the case that
// asks it for its version. "Before" is what the version question costs when nothing is kept: each of the three
// location queries of a run started `ffmpeg -version` once.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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

std::size_t lines_in(const fs::path& file) {
  std::ifstream in(file);
  std::size_t count = 0;
  for (std::string line; std::getline(in, line);) {
    ++count;
  }
  return count;
}

struct RunFigures {
  std::size_t processes = 0;
  double lookup_ms = 0;  // the location queries before the run
  double run_ms = 0;
};

RunFigures one_run(const fs::path& log) {
  const std::size_t before = lines_in(log);
  const auto start = Clock::now();
  const bool usable = vd::engine::tools::ffmpeg_usable();
  const auto program = vd::engine::tools::ffmpeg_path();
  const double lookup_ms = ms_since(start);
  const auto run_start = Clock::now();
  const auto ran = vd::engine::media::run_ffmpeg(
      {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "anullsrc=r=8000", "-t", "0.1", "-f", "null", "-"},
      vd::platform::Output::Discard);
  const double run_ms = ms_since(run_start);
  if (!usable || program != "ffmpeg" || !ran || !ran->status.success()) {
    std::fprintf(stderr, "ffmpeg run failed\n");
    std::exit(1);
  }
  return {.processes = lines_in(log) - before, .lookup_ms = lookup_ms, .run_ms = run_ms};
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
  std::vector<double> lookups;
  std::vector<double> run_times;
  std::size_t later_processes = 0;
  for (int i = 0; i < runs; ++i) {
    const RunFigures later = one_run(log);
    later_processes = std::max(later_processes, later.processes);
    lookups.push_back(later.lookup_ms);
    run_times.push_back(later.run_ms);
  }
  const double version = median(version_ms);
  const double lookup = median(lookups);

  std::printf("one `ffmpeg -version` start: median %.1f ms (%d runs)\n", version, runs);
  std::printf("first ffmpeg run of the process: %zu processes started, location queries %.1f ms\n",
              first.processes, first.lookup_ms);
  std::printf("each later ffmpeg run: at most %zu process started, location queries median %.3f ms, the run "
              "itself median %.1f ms\n",
              later_processes, lookup, median(run_times));
  std::printf("before (3 version starts per run): 4 processes, about %.1f ms of location queries; saved per run "
              "about %.1f ms\n",
              3 * version, 3 * version - lookup);
  fs::remove_all(root);
  return 0;
}
