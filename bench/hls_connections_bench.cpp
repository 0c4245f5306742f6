// Downloads one HLS stream of small segments from a server of its own on 127.0.0.1 with download_hls, as the
// task runner calls it, and counts the connections its requests came over (their client ports) against the
// requests.
//
//   hls_connections_bench [SEGMENTS] [RUNS]        (200 segments and 5 runs by default)
//
// ffmpeg is kept off the search path, so our own segment download fetches the stream. Prints one Markdown
// table row per run and the median wall time.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <unistd.h>

#include "engine/downloader/hls_downloader.h"

namespace {

namespace fs = std::filesystem;

// The client ports that requests came from: one per connection.
class Connections {
 public:
  void saw(const httplib::Request& request) {
    std::scoped_lock lock(mutex_);
    ports_.insert(request.remote_port);
    ++requests_;
  }
  [[nodiscard]] int count() {
    std::scoped_lock lock(mutex_);
    return static_cast<int>(ports_.size());
  }
  [[nodiscard]] int requests() {
    std::scoped_lock lock(mutex_);
    return requests_;
  }

 private:
  std::mutex mutex_;
  std::set<int> ports_;
  int requests_ = 0;
};

struct Run {
  int requests = 0;
  int connections = 0;
  double seconds = 0;
  bool ok = false;
};

Run run_once(int segments, const fs::path& folder) {
  Connections connections;
  httplib::Server server;
  server.set_keep_alive_max_count(100000);
  std::string playlist = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n";
  for (int i = 0; i < segments; ++i) {
    playlist += "#EXTINF:2,\nseg" + std::to_string(i) + ".ts\n";
  }
  playlist += "#EXT-X-ENDLIST\n";
  const std::string segment(64 * 1024, 'x');
  server.Get("/index.m3u8", [&](const httplib::Request& request, httplib::Response& response) {
    connections.saw(request);
    response.set_content(playlist, "application/vnd.apple.mpegurl");
  });
  server.Get(R"(/seg\d+\.ts)", [&](const httplib::Request& request, httplib::Response& response) {
    connections.saw(request);
    response.set_content(segment, "video/mp2t");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&server] { server.listen_after_bind(); });
  while (!server.is_running()) {
    std::this_thread::yield();
  }

  vd::engine::intelligence::MediaStream stream;
  stream.url = "http://127.0.0.1:" + std::to_string(port) + "/index.m3u8";
  const vd::engine::downloader::DirectDownloadRequest request{stream, folder, "stream", "best", std::nullopt,
                                                              std::nullopt, nullptr, std::nullopt};
  const auto start = std::chrono::steady_clock::now();
  const auto result = vd::engine::downloader::download_hls(request);
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  server.stop();
  serving.join();
  if (!result) {
    std::fprintf(stderr, "error %s\n", result.error().display().c_str());
  }
  fs::remove_all(folder);
  return {connections.requests(), connections.count(), elapsed.count(), result.has_value()};
}

}  // namespace

int main(int argc, char** argv) {
  const int segments = argc > 1 ? std::atoi(argv[1]) : 200;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  ::setenv("PATH", "/nonexistent", 1);  // no ffmpeg: the segments are ours to fetch
  for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) {
    ::unsetenv(name);
  }
  const auto folder = fs::temp_directory_path() / ("vd-hls-bench-" + std::to_string(::getpid()));

  std::printf("| run | requests | connections | connects per request | wall s |\n|---|---|---|---|---|\n");
  std::vector<double> walls;
  for (int i = 1; i <= runs; ++i) {
    fs::create_directories(folder);
    const Run run = run_once(segments, folder);
    if (!run.ok) {
      return 1;
    }
    walls.push_back(run.seconds);
    std::printf("| %d | %d | %d | %.3f | %.3f |\n", i, run.requests, run.connections,
                static_cast<double>(run.connections) / run.requests, run.seconds);
  }
  std::ranges::sort(walls);
  std::printf("\nmedian wall %.3f s for %d segments\n", walls[walls.size() / 2], segments);
  return 0;
}
