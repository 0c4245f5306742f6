#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "app/error.h"
#include "engine/downloader/download_request.h"
#include "net/http_client.h"
#include "platform/cancel_token.h"

namespace vd::engine::downloader {

struct SingleStreamDownload {
  const net::HttpClient& client;
  const DirectDownloadRequest& request;
  std::filesystem::path out;
  std::uint64_t size = 0;  // 0 = unknown
  std::string validator;   // of the bytes already on disk; sent as If-Range
  std::string content_type;  // the probe's; an answer that names its own replaces it
  platform::CancelToken token;
};

// Fetches `out` as one stream into its temporary file, continuing an existing one with an open-ended range,
// and moves it into place. A server that ignores the range, or answers it from another byte or version,
// restarts the file from byte 0.
[[nodiscard]] app::Result<std::filesystem::path> download_single_stream(const SingleStreamDownload& download);

}  // namespace vd::engine::downloader
