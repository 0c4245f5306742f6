/*
 * Turns byte counts and elapsed time into the percentage, speed and remaining time of a progress
 * report. Two counts are kept apart: `done` drives the percentage and the bytes still to come,
 * while `received` drives the speed, so bytes kept from an earlier attempt do not inflate it.
 */
#include "engine/downloader/http_progress.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "engine/downloader/download_request.h"

namespace vd::engine::downloader {

namespace {
constexpr double kMiB = 1024.0 * 1024.0;
constexpr double kKiB = 1024.0;
constexpr double kShortestElapsed = 0.001;

std::uint64_t saturating_seconds(double seconds) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  // The negated comparison also catches NaN, which `seconds <= 0` would let through to an
  // undefined conversion.
  if (!(seconds > 0)) {
    return 0;
  }
  // As a double, kMax rounds up to 2^64, so any value below it fits the cast.
  if (seconds >= static_cast<double>(kMax)) {
    return kMax;
  }
  return static_cast<std::uint64_t>(seconds);
}
}  // namespace

std::string http_speed_text(double bytes_per_second) {
  if (bytes_per_second >= kMiB) {
    return fmt::format("{:.2f} MiB/s", bytes_per_second / kMiB);
  }
  if (bytes_per_second >= kKiB) {
    return fmt::format("{:.2f} KiB/s", bytes_per_second / kKiB);
  }
  return fmt::format("{:.0f} B/s", bytes_per_second);
}

std::string remaining_time_text(std::uint64_t seconds) {
  if (seconds >= 3600) {
    return fmt::format("{:02}:{:02}:{:02}", seconds / 3600, (seconds % 3600) / 60, seconds % 60);
  }
  return fmt::format("{:02}:{:02}", seconds / 60, seconds % 60);
}

HttpProgress http_progress(std::uint64_t done, std::uint64_t total, std::uint64_t received,
                           double elapsed_seconds) {
  HttpProgress progress;
  if (total > 0) {
    progress.percent = std::min(static_cast<double>(done) / static_cast<double>(total) * 100.0, 100.0);
  }
  // The floor of a millisecond prevents a division by zero in the first report: 1024 bytes after 0
  // s count as 1024000 B/s, shown as "1000.00 KiB/s".
  const double speed = static_cast<double>(received) / std::max(elapsed_seconds, kShortestElapsed);
  // The comparison also guards the unsigned subtraction below; with an unknown total of 0 the
  // remaining time stays empty.
  if (total > done && speed > 0) {
    progress.remaining = remaining_time_text(saturating_seconds(static_cast<double>(total - done) / speed));
  }
  progress.speed = http_speed_text(speed);
  return progress;
}

void report_http_progress(const DirectDownloadRequest& request, std::uint64_t done, std::uint64_t total,
                          std::uint64_t received, double elapsed_seconds) {
  if (!request.progress) {
    return;
  }
  const auto progress = http_progress(done, total, received, elapsed_seconds);
  (*request.progress)(progress.percent, std::max(done, total), progress.speed, progress.remaining);
}

}  // namespace vd::engine::downloader
