#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "app/error.h"
#include "engine/downloader/download_request.h"
#include "engine/downloader/http_chunks.h"
#include "net/http_client.h"
#include "platform/cancel_token.h"

namespace vd::engine::downloader {

// What the workers of one chunked download share. It lives on the stack of the download, which joins every
// worker before it returns, so the references stay valid for each worker's whole life.
struct ChunkDownload {
  const net::HttpClient& client;
  const DirectDownloadRequest& request;
  std::uint64_t size = 0;
  // Sent as If-Range, and every 206 must carry it when it carries a validator at all.
  std::string validator;
  std::chrono::steady_clock::time_point started;
  // Trips when the task is cancelled or a sibling worker failed.
  platform::CancelToken stop;
  std::atomic<std::uint64_t> done{0};
  std::atomic<std::uint64_t> received{0};
};

// How a worker ended: nothing on success, its error, or stopped because a sibling failed (no error of its own).
struct ChunkOutcome {
  std::optional<app::AppError> error;
  bool stopped = false;
  // The error is the server's naming another version than the validator: a 206 of another version, or a
  // 2xx other than 206 to a range sent with If-Range. Servers whose backends name one file differently do this
  // on every try, so ranges cannot be had from them.
  bool other_version = false;
};

// Fetches the rest of one chunk into its part file. A 206 from the wrong byte or of another version restarts a
// resumed part once from its chunk's start; bytes past the chunk's end are never written.
[[nodiscard]] ChunkOutcome download_http_chunk(ChunkDownload& download, HttpChunk chunk);

}  // namespace vd::engine::downloader
