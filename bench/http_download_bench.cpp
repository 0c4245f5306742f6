// Runs one download_http call, as the task runner would, for the download benchmarks (bench/run_http).
//
//   http_download_bench URL OUTPUT_DIR NAME [--cut-at PERCENT]
//
// With --cut-at the download is cancelled once its progress reaches PERCENT, leaving its partial files, and the
// program exits with 3. Prints one line: "ok PATH" or "error TEXT". The ok line also tells how long the call
// went on after the last progress report, which for four ranges is the join and the move into place.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "engine/downloader/http_downloader.h"

int main(int argc, char** argv) {
  using namespace vd::engine;
  if (argc != 4 && argc != 6) {
    std::fprintf(stderr, "usage: %s URL OUTPUT_DIR NAME [--cut-at PERCENT]\n", argv[0]);
    return 2;
  }
  const double cut_at = argc == 6 ? std::atof(argv[5]) : 101.0;

  intelligence::MediaStream stream;
  stream.url = argv[1];
  stream.ext = "bin";
  vd::platform::CancelToken cancel;
  std::atomic<std::uint64_t> reports{0};
  std::atomic<std::chrono::steady_clock::rep> last_report{0};
  // Like the task manager's sink: copies the texts and returns at once.
  auto progress = std::make_shared<const downloader::ProgressCallback>(
      [&](double percent, std::uint64_t, std::string_view speed, std::string_view eta) {
        thread_local std::string kept_speed;
        thread_local std::string kept_eta;
        kept_speed.assign(speed);
        kept_eta.assign(eta);
        reports.fetch_add(1, std::memory_order_relaxed);
        last_report.store(std::chrono::steady_clock::now().time_since_epoch().count(), std::memory_order_relaxed);
        if (percent >= cut_at) {
          cancel.cancel();
        }
      });
  const downloader::DirectDownloadRequest request{stream, argv[2], argv[3], "best", std::nullopt, std::nullopt,
                                                  progress, cancel};
  const auto result = downloader::download_http(request);
  const auto returned = std::chrono::steady_clock::now();
  if (!result) {
    std::printf("error %s\n", result.error().display().c_str());
    return cancel.is_cancelled() ? 3 : 1;
  }
  const std::chrono::steady_clock::duration last(last_report.load());
  std::printf("ok %s (%llu progress reports, %.3f s after the last)\n", result->c_str(),
              static_cast<unsigned long long>(reports.load()),
              std::chrono::duration<double>(returned.time_since_epoch() - last).count());
  return 0;
}
