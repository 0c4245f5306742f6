/*
 * Checks that cancelling a download ends it promptly and leaves no worker writing to disk. Both
 * tests run once with a server that accepts ranges and once with one that does not, which covers
 * the chunked and the single-stream path. The first cancels from outside while the bodies are
 * stalled; the second cancels from within the progress callback while data flows, then compares
 * file sizes over time.
 */
#include <chrono>
#include <future>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "engine/downloader/http_partial_files.h"
#include "http_download_fixture.h"
#include "support/cancel_deadline.h"

namespace vd::engine::downloader {
namespace {

using Clock = std::chrono::steady_clock;

// The cancel flag must stop a download within about a second; this bound only turns a hang into a failure.
constexpr auto kCancelBound = std::chrono::seconds(3);

// Records the size of the temporary file and of each part that exists, by file name. The
// error_code overload is used so that a missing file is left out of the map instead of throwing.
std::map<std::string, std::uintmax_t> partial_sizes(const std::filesystem::path& out) {
  std::map<std::string, std::uintmax_t> sizes;
  std::vector<std::filesystem::path> paths{partial_file_path(out)};
  for (int i = 0; i < kHttpChunkCount; ++i) {
    paths.push_back(part_file_path(out, i));
  }
  for (const auto& path : paths) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    if (!error) {
      sizes[path.filename().string()] = size;
    }
  }
  return sizes;
}

TEST_F(HttpDownloadTest, CancelDuringStalledBodiesReturnsPromptly) {
  for (const bool chunked : {true, false}) {
    SCOPED_TRACE(chunked ? "chunked" : "single stream");
    const std::string name = chunked ? "c" : "s";
    // An empty accept_ranges is what turns this round into a single stream. The body halts after
    // 100,000 of 4,000,000 bytes, so the download cannot finish by itself before the cancel.
    server_.add_file(name, random_bytes(4'000'000, 30), behaving([&](test::FileBehaviour& b) {
                       b.accept_ranges = chunked ? "bytes" : "";
                       b.stall_after = 100'000;
                     }));
    platform::CancelToken cancel;
    // The download blocks its caller, so it runs on another thread while this one waits for the
    // stall and cancels.
    auto running = std::async(std::launch::async, [&] {
      return download(server_.url(name), with([&](Options& o) {
                        o.cancel = cancel;
                        o.ext = name;
                      }));
    });
    // Cancelling any earlier could hit the connection phase and would not test a read that is
    // waiting for data.
    EXPECT_TRUE(server_.wait_until_stalled(name, std::chrono::seconds(20)));
    const auto cancelled_at = Clock::now();
    cancel.cancel();
    const auto result = test::result_within(running, "the cancelled download");
    EXPECT_LT(Clock::now() - cancelled_at, kCancelBound);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().debug(), app::AppError::other("Download cancelled").debug());
  }
}

TEST_F(HttpDownloadTest, NoPartialFileGrowsAfterACancelledDownloadReturns) {
  for (const bool chunked : {true, false}) {
    SCOPED_TRACE(chunked ? "chunked" : "single stream");
    const std::string name = chunked ? "c" : "s";
    server_.add_file(name, random_bytes(8'000'000, 31), behaving([&](test::FileBehaviour& b) {
                       b.accept_ranges = chunked ? "bytes" : "";
                       b.piece = 8 * 1024;
                       b.pace = std::chrono::microseconds(500);
                     }));
    const auto ext = with([&](Options& o) { o.ext = name; });
    platform::CancelToken cancel;
    std::atomic<bool> armed = false;
    auto options = ext;
    options.cancel = cancel;
    options.on_progress = [&](const ProgressCall& call) {
      // exchange lets just the first call at or above 20 % cancel, even if progress calls overlap
      // on different threads.
      if (call.percent >= 20 && !armed.exchange(true)) {
        cancel.cancel();
      }
    };
    const auto result = download(server_.url(name), options);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().debug(), app::AppError::other("Download cancelled").debug());
    const auto after_return = partial_sizes(out(name));
    // Two empty maps would compare equal, so the check below needs at least one partial file to
    // mean anything.
    ASSERT_FALSE(after_return.empty());
    // Data is still flowing on the server side: a worker left running would keep appending.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(partial_sizes(out(name)), after_return);
  }
}

}  // namespace
}  // namespace vd::engine::downloader
