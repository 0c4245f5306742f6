/*
 * Checks the numbers and texts of a progress report: first the formatting of a speed and of a
 * remaining time, then http_progress, which derives both from byte counters, and last
 * report_http_progress, which hands them to the request's callback. No download runs; the counters
 * are given by hand.
 */
#include "engine/downloader/http_progress.h"

#include <array>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/downloader/download_request.h"

namespace vd::engine::downloader {
namespace {

TEST(HttpProgressTexts, SpeedText) {
  struct Case {
    double speed;
    std::string_view text;
  };
  // The unit is chosen before rounding: 1023.6 is below 1024 and stays in B/s, though it prints as
  // 1024, and 1048575 is one byte below a MiB and prints as 1024.00 KiB/s.
  constexpr std::array<Case, 7> cases{{
      {0, "0 B/s"},
      {512, "512 B/s"},
      {1023.6, "1024 B/s"},
      {1024, "1.00 KiB/s"},
      {1536, "1.50 KiB/s"},
      {1048575, "1024.00 KiB/s"},
      {3145728, "3.00 MiB/s"},
  }};
  for (const auto& [speed, text] : cases) {
    EXPECT_EQ(http_speed_text(speed), text) << "speed " << speed;
  }
}

TEST(HttpProgressTexts, RemainingTimeText) {
  struct Case {
    std::uint64_t seconds;
    std::string_view text;
  };
  constexpr std::array<Case, 6> cases{{
      {0, "00:00"},
      {59, "00:59"},
      {3599, "59:59"},
      {3600, "01:00:00"},
      {3661, "01:01:01"},
      {360000, "100:00:00"},
  }};
  for (const auto& [seconds, text] : cases) {
    EXPECT_EQ(remaining_time_text(seconds), text) << seconds << " s";
  }
}

TEST(HttpProgressTexts, ReportFromCounters) {
  struct Case {
    std::uint64_t done, total, received;
    double elapsed;
    double percent;
    std::string_view speed, remaining;
  };
  // The estimate is the missing bytes divided by the speed: 500 missing at 500 B/s make one
  // second. In the 1 ms row one byte in 0.001 s gives 1000 B/s, and 1000 missing bytes again make
  // one second. In the last row about 1.8e25 seconds exceed 64 bits and are held at 2^64 - 1,
  // which is 5124095576030431 hours and 15 seconds.
  constexpr std::array<Case, 7> cases{{
      {500, 1000, 500, 1.0, 50, "500 B/s", "00:01"},
      {1000, 1000, 1000, 1.0, 100, "1000 B/s", ""},
      {1500, 1000, 1500, 1.0, 100, "1.46 KiB/s", ""},  // more than announced: capped at 100 %
      {700, 0, 700, 1.0, 0, "700 B/s", ""},            // unknown total: no percent, no estimate
      {10, 1000, 0, 1.0, 1, "0 B/s", ""},              // nothing received yet: no estimate
      {0, 1000, 1, 0.0, 0, "1000 B/s", "00:01"},       // elapsed counts as at least 1 ms
      {1, std::numeric_limits<std::uint64_t>::max(), 1, 1e6, 0, "0 B/s",
       "5124095576030431:00:15"},  // saturates instead of overflowing
  }};
  for (const auto& c : cases) {
    const auto progress = http_progress(c.done, c.total, c.received, c.elapsed);
    SCOPED_TRACE(testing::Message() << "done " << c.done << " total " << c.total << " received " << c.received);
    EXPECT_NEAR(progress.percent, c.percent, 1e-9);
    EXPECT_EQ(progress.speed, c.speed);
    EXPECT_EQ(progress.remaining, c.remaining);
  }
}

TEST(HttpProgressTexts, ReportPassesTheLargerOfDoneAndTotal) {
  struct Call {
    double percent;
    std::uint64_t total;
    std::string speed, eta;
  };
  std::vector<Call> calls;
  const intelligence::MediaStream stream;
  DirectDownloadRequest request{stream, {}, "x", "best", {}, {}, nullptr, {}};
  report_http_progress(request, 5, 10, 5, 1.0);  // without a callback nothing happens

  request.progress = std::make_shared<const ProgressCallback>(
      [&calls](double percent, std::uint64_t total, std::string_view speed, std::string_view eta) {
        // The texts arrive as views, so the call copies them into strings that outlast the
        // callback.
        calls.push_back({percent, total, std::string(speed), std::string(eta)});
      });
  report_http_progress(request, 5, 10, 5, 1.0);
  report_http_progress(request, 700, 0, 700, 1.0);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].total, 10u);
  EXPECT_EQ(calls[0].eta, "00:01");
  EXPECT_EQ(calls[1].total, 700u);
  EXPECT_DOUBLE_EQ(calls[1].percent, 0);
  EXPECT_EQ(calls[1].eta, "");
}

}  // namespace
}  // namespace vd::engine::downloader
