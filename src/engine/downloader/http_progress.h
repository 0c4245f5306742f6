#pragma once

#include <cstdint>
#include <string>

namespace vd::engine::downloader {

struct DirectDownloadRequest;

// One progress report of the HTTP downloader, before it goes to the request's callback.
struct HttpProgress {
  double percent = 0;
  std::string speed;
  std::string remaining;
};

// "512 B/s", "1.50 KiB/s", "3.00 MiB/s".
[[nodiscard]] std::string http_speed_text(double bytes_per_second);

// "00:59", "59:59", "01:00:00", "100:00:00".
[[nodiscard]] std::string remaining_time_text(std::uint64_t seconds);

// The report for `done` of `total` bytes (0 = unknown) with `received` bytes fetched by this call in
// `elapsed_seconds`: the speed is averaged over the whole call.
[[nodiscard]] HttpProgress http_progress(std::uint64_t done, std::uint64_t total, std::uint64_t received,
                                         double elapsed_seconds);

// Computes one report and hands it to the request's callback with max(done, total) as the total bytes;
// does nothing without a callback.
void report_http_progress(const DirectDownloadRequest& request, std::uint64_t done, std::uint64_t total,
                          std::uint64_t received, double elapsed_seconds);

}  // namespace vd::engine::downloader
