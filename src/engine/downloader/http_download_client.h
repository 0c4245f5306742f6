#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/error.h"
#include "engine/downloader/download_request.h"
#include "net/http_client.h"

namespace vd::engine::downloader {

// The time limits of the HTTP downloader. Bodies have no total limit (a file that takes longer than a minute
// must still finish); a transfer that stalls below the low-speed limit fails instead.
struct HttpTransferLimits {
  std::chrono::milliseconds connect{std::chrono::seconds(8)};
  std::chrono::milliseconds probe{std::chrono::seconds(15)};
  net::LowSpeedLimit low_speed{1024, std::chrono::seconds(30)};
  long max_redirects = 10;
  // Body pieces of up to 256 KiB: one write and one progress report per piece.
  long body_piece_bytes = 256 * 1024;
};

// The client shared by one download's transfers: the browser user agent, the limits above, and `proxy` for
// every scheme when it is given and not empty (the system proxy settings otherwise). A proxy the client
// rejects fails with AppError::Other "Invalid proxy: {}".
[[nodiscard]] app::Result<net::HttpClient> build_download_client(const std::optional<std::string>& proxy,
                                                                 const HttpTransferLimits& limits);

// Appends Referer, the YouTube Origin when the referer names that site, then the stream's own headers, in
// that order; nothing is replaced, so a name may occur twice.
void apply_referer_headers(std::vector<net::Header>& headers, const DirectDownloadRequest& request);

}  // namespace vd::engine::downloader
