/*
 * Supplies the download tests with test data and with a wrapper that runs one download and records
 * its progress. download() builds the stream and request from the test's options and passes them
 * to download_http. The progress callback it installs stores each call under a mutex, and
 * progress_calls() reads the record under the same one.
 */
#include "http_download_fixture.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <random>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "platform/process.h"

namespace vd::engine::downloader {

std::string random_bytes(std::size_t size, std::uint32_t seed) {
  // The standard fixes the output of mt19937, so the same size and seed give the same bytes on
  // every run and platform.
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (auto& byte : bytes) {
    byte = static_cast<char>(generator() & 0xFF);
  }
  return bytes;
}

const std::string& ffmpeg_clip() {
  // A static local is initialised once, so ffmpeg runs for the first caller and later ones share
  // the bytes.
  static const std::string clip = [] {
    const test::TempDir dir;
    const auto path = dir / "clip.mp4";
    platform::Command command;
    command.program = "ffmpeg";
    command.args = {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=640x360:rate=25",
                    "-f", "lavfi", "-i", "sine=frequency=440", "-t", "3", "-vf", "noise=alls=20:allf=t", "-c:v",
                    "mpeg4", "-q:v", "8",
                    "-c:a", "aac", "-shortest", "-y", path.string()};
    const auto ran = platform::run_and_capture(command);
    // The message is ffmpeg's own error output if it ran, or the start error if it could not be
    // launched.
    EXPECT_TRUE(ran && ran->status.success()) << (ran ? ran->err : ran.error().message());
    return test::read_file(path);
  }();
  return clip;
}

std::string sha256_hex(std::string_view bytes) {
  // The buffer fits OpenSSL's largest digest; length is then set to the 32 bytes of SHA-256, which
  // give 64 hex digits.
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += fmt::format("{:02x}", digest[i]);
  }
  return hex;
}

app::Result<std::filesystem::path> HttpDownloadTest::download(const std::string& url, const Options& options) {
  intelligence::MediaStream stream;
  stream.url = url;
  stream.ext = options.ext;
  stream.headers = {{"X-Stream", "1"}};
  auto on_progress = options.on_progress;
  auto callback = std::make_shared<const ProgressCallback>(
      [this, on_progress](double percent, std::uint64_t total, std::string_view speed, std::string_view eta) {
        // speed and eta arrive as views, so they are copied into strings before the record
        // outlives this call.
        const ProgressCall call{percent, total, std::string(speed), std::string(eta)};
        {
          // The lock ends before the test's own callback runs, so that callback can call
          // progress_calls() without a deadlock.
          std::lock_guard lock(progress_mutex_);
          progress_.push_back(call);
        }
        if (on_progress) {
          on_progress(call);
        }
      });
  const DirectDownloadRequest request{
      stream, dir_.path(), "clip", "best", "http://127.0.0.1/page", options.proxy, callback, options.cancel};
  return download_http(request, options.limits);
}

std::vector<std::string> HttpDownloadTest::folder_names() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no fixed order; sorting lets tests compare the names with a plain
  // list.
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<ProgressCall> HttpDownloadTest::progress_calls() const {
  // Returns a copy made under the lock, so the caller's list does not change while a download is
  // still reporting.
  std::lock_guard lock(progress_mutex_);
  return progress_;
}

}  // namespace vd::engine::downloader
