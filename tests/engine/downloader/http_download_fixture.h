#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/downloader/http_downloader.h"
#include "support/log_capture.h"
#include "support/range_file_server.h"
#include "support/temp_dir.h"

namespace vd::engine::downloader {

// Random bytes of a fixed seed: a file whose every offset holds a distinct-looking byte.
[[nodiscard]] std::string random_bytes(std::size_t size, std::uint32_t seed);
// An MP4 clip of a few MB that ffmpeg makes on first use (once per process).
[[nodiscard]] const std::string& ffmpeg_clip();
// The SHA-256 of `bytes` in lower-case hex.
[[nodiscard]] std::string sha256_hex(std::string_view bytes);

// One progress call as the downloader made it.
struct ProgressCall {
  double percent;
  std::uint64_t total;
  std::string speed;
  std::string eta;
};

// A download folder, a loopback file server and a way to run download_http against them.
class HttpDownloadTest : public testing::Test {
 protected:
  struct Options {
    std::optional<platform::CancelToken> cancel;
    std::optional<std::string> ext;
    std::optional<std::string> proxy;
    // Called after each progress report with the bytes done so far (the report's total and percent).
    std::function<void(const ProgressCall&)> on_progress;
    HttpTransferLimits limits;
  };

  static Options with(const std::function<void(Options&)>& edit) {
    Options options;
    edit(options);
    return options;
  }
  static test::FileBehaviour behaving(const std::function<void(test::FileBehaviour&)>& edit) {
    test::FileBehaviour behaviour;
    edit(behaviour);
    return behaviour;
  }

  app::Result<std::filesystem::path> download(const std::string& url, const Options& options);
  app::Result<std::filesystem::path> download(const std::string& url) { return download(url, Options{}); }

  [[nodiscard]] std::filesystem::path out(std::string_view ext = "mp4") const {
    return dir_ / ("clip." + std::string(ext));
  }
  // The names of the files in the download folder, sorted.
  [[nodiscard]] std::vector<std::string> folder_names() const;
  [[nodiscard]] std::vector<ProgressCall> progress_calls() const;

  test::TempDir dir_;
  test::RangeFileServer server_;
  test::LogCapture log_;

 private:
  mutable std::mutex progress_mutex_;
  std::vector<ProgressCall> progress_;
};

}  // namespace vd::engine::downloader
