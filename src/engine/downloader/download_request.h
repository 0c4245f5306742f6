#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/error.h"
#include "engine/intelligence/media_stream.h"
#include "platform/cancel_token.h"

namespace vd::engine::downloader {

// The progress sink of the built-in downloaders: percent (0 to 100), total bytes, speed text and remaining-time
// text ("" without an estimate). It is called from several worker threads at once, once per body piece, so it
// must be thread-safe and return at once; the texts are valid only during the call.
using ProgressCallback =
    std::function<void(double percent, std::uint64_t total_bytes, std::string_view speed, std::string_view eta)>;

// The input of one built-in download. The caller owns `stream` for the duration of the call.
struct DirectDownloadRequest {
  const intelligence::MediaStream& stream;
  std::filesystem::path output_dir;
  // The file-name stem, already made by sanitize_file_name.
  std::string base_name;
  // The requested quality label ("best", "1080p"); read by the HLS downloader.
  std::string quality;
  std::optional<std::string> referer;
  // Absent or empty: the system proxy settings.
  std::optional<std::string> proxy;
  // Null: no progress reports.
  std::shared_ptr<const ProgressCallback> progress;
  // The task's cancel flag; absent means the download cannot be cancelled. The downloaders only read it.
  std::optional<platform::CancelToken> cancel;
};

// AppError::Other "Download cancelled" when the flag is present and set.
[[nodiscard]] app::Status check_cancelled(const std::optional<platform::CancelToken>& cancel);

}  // namespace vd::engine::downloader
