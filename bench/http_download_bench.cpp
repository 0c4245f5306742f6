// Runs one download_http call, as the task runner would, for the download benchmarks (bench/run_http).
//
//   http_download_bench URL OUTPUT_DIR NAME [--cut-at PERCENT]
//
// With --cut-at the download is cancelled once its progress reaches PERCENT, leaving its partial files, and the
// program exits with 3. Prints one line: "ok PATH" or "error TEXT".
#include <atomic>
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
  // Like the task manager's sink: copies the texts and returns at once.
  auto progress = std::make_shared<const downloader::ProgressCallback>(
      [&](double percent, std::uint64_t, std::string_view speed, std::string_view eta) {
        thread_local std::string kept_speed;
        thread_local std::string kept_eta;
        kept_speed.assign(speed);
        kept_eta.assign(eta);
        reports.fetch_add(1, std::memory_order_relaxed);
        if (percent >= cut_at) {
          cancel.cancel();
        }
      });
  const downloader::DirectDownloadRequest request{stream, argv[2], argv[3], "best", std::nullopt, std::nullopt,
                                                  progress, cancel};
  const auto result = downloader::download_http(request);
  if (!result) {
    std::printf("error %s\n", result.error().display().c_str());
    return cancel.is_cancelled() ? 3 : 1;
  }
  std::printf("ok %s (%llu progress reports)\n", result->c_str(),
              static_cast<unsigned long long>(reports.load()));
  return 0;
}
