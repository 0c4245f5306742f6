#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/downloader/download_request.h"
#include "engine/intelligence/media_stream.h"
#include "support/log_capture.h"
#include "support/loopback_server.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace vd::engine::downloader {

// A loopback server for the files under one folder, with a status or a stall set per path.
class HlsFileServer {
 public:
  explicit HlsFileServer(std::filesystem::path root);
  HlsFileServer(const HlsFileServer&) = delete;
  HlsFileServer& operator=(const HlsFileServer&) = delete;
  ~HlsFileServer();

  // "http://127.0.0.1:<port>/" followed by `path`.
  [[nodiscard]] std::string url(std::string_view path) const;
  void answer_with_status(const std::string& path, int status);
  // Requests for `path`, or for every path that begins with it when it ends with "*", wait until
  // release_stalls() or the server stops.
  void stall(const std::string& path);
  void release_stalls();
  // Waits until a request for `path` has arrived; false after `limit`.
  [[nodiscard]] bool wait_for_request(const std::string& path, std::chrono::milliseconds limit);
  // Waits until `count` requests for paths that begin with `prefix` have arrived; false after `limit`.
  [[nodiscard]] bool wait_for_requests(std::string_view prefix, std::size_t count, std::chrono::milliseconds limit);
  // Requests for paths that begin with `prefix`.
  [[nodiscard]] std::size_t requests_under(std::string_view prefix) const;
  // The paths asked for, in arrival order.
  [[nodiscard]] std::vector<std::string> requested() const;
  [[nodiscard]] std::vector<std::string> referers() const;
  // Connections accepted so far.
  [[nodiscard]] int connections() const { return server_.connections(); }
  // Stops serving and joins the server's threads.
  void stop();

 private:
  std::filesystem::path root_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  [[nodiscard]] bool stalled(const std::string& path) const;
  [[nodiscard]] std::size_t count_under(std::string_view prefix) const;
  std::map<std::string, int> statuses_;
  std::set<std::string> stalled_;
  bool released_ = false;
  std::vector<std::string> requested_;
  std::vector<std::string> referers_;
  test::LoopbackServer server_;
};

// One progress call as the downloader made it.
struct HlsProgressCall {
  double percent;
  std::uint64_t total;
  std::string speed;
  std::string eta;
};

// A download folder, served HLS media and a way to run the HLS downloader, with the outside tools under the
// test's control: the tools folder and the search path are the test's own.
class HlsDownloadTest : public testing::Test {
 protected:
  HlsDownloadTest();
  ~HlsDownloadTest() override;

  // Debian's ffmpeg on the search path, nothing in the tools folder.
  void use_real_ffmpeg();
  // No ffmpeg anywhere.
  void use_no_ffmpeg();
  // A script in the tools folder stands in for ffmpeg.
  void use_fake_ffmpeg(std::string_view body);

  struct Options {
    std::string quality = "best";
    std::optional<std::string> referer{};
    std::optional<platform::CancelToken> cancel{};
    std::optional<std::string> proxy{};
  };
  app::Result<std::filesystem::path> download(const std::string& url, const Options& options);
  app::Result<std::filesystem::path> download(const std::string& url) { return download(url, Options{}); }

  [[nodiscard]] std::vector<HlsProgressCall> progress_calls() const;
  // Names in the download folder, sorted.
  [[nodiscard]] std::vector<std::string> folder_names() const;
  [[nodiscard]] std::filesystem::path out() const { return downloads_ / "clip.mp4"; }
  [[nodiscard]] std::filesystem::path segment_folder() const { return downloads_ / ".clip_hls"; }

  test::TempDir root_;
  std::filesystem::path media_;      // served folder
  std::filesystem::path downloads_;  // output folder
  test::ScopedEnv env_;
  test::LogCapture log_;
  intelligence::MediaStream stream_;

 private:
  mutable std::mutex progress_mutex_;
  std::vector<HlsProgressCall> progress_;
};

// Where Debian's ffmpeg and ffprobe are, found on the search path the tests started with.
[[nodiscard]] std::filesystem::path real_tool(const std::string& name);

// The duration of a media file in seconds as ffprobe reads it; none when ffprobe cannot read it.
[[nodiscard]] std::optional<double> probe_duration(const std::filesystem::path& file);

}  // namespace vd::engine::downloader
