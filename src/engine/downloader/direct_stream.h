#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/error.h"
#include "engine/downloader/download_request.h"
#include "engine/intelligence/resolved_media.h"
#include "platform/cancel_token.h"
#include "records/download_options.h"

namespace vd::engine::downloader {

// One built-in download of a candidate URL: the stream that the options select from the analysis, pointed at
// `url` (WebM when the URL holds ".webm" in any case, else a progressive MP4), saved as "{file_stem}.{ext}" in
// `output_dir` with the page as referer. "No suitable stream found" when the options select none.
[[nodiscard]] app::Result<std::filesystem::path> execute_direct_stream(
    std::string_view url, const intelligence::ResolvedMedia& media, const records::DownloadOptions& options,
    const std::filesystem::path& output_dir, std::string_view file_stem, const std::optional<std::string>& proxy,
    std::shared_ptr<const ProgressCallback> progress, const std::optional<platform::CancelToken>& cancel);

}  // namespace vd::engine::downloader
