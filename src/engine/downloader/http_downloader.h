#pragma once

#include <filesystem>

#include "app/error.h"
#include "engine/downloader/download_request.h"
#include "engine/downloader/http_download_client.h"

namespace vd::engine::downloader {

// Downloads the request's stream to "{output_dir}/{base_name}.{ext}" ("mp4" without an ext) and returns that
// path. A file of at least 2 MiB on a server that announces byte ranges is fetched as four parallel ranges and
// joined; anything else as one stream. Partial data stays beside the output, tied to the URL, the size and the
// server's validator, and the next call for the same output continues it, under another URL too (a re-signed
// link) when the server names the same version by its validator. A finished body that is empty, a playlist or a
// web page fails the call, and an output that exists already is never replaced; neither leaves a file behind.
// Four ranges that began from nothing and meet another version of the file in an answer (backends that name one
// file by different validators) give way to one plain stream within the call; there is no other retry inside.
//
// Blocks the calling thread. Every range worker has stopped and been joined before this returns, so nothing
// writes a partial file afterwards. A set cancel flag ends the call with "Download cancelled" within about a
// second.
[[nodiscard]] app::Result<std::filesystem::path> download_http(const DirectDownloadRequest& request);
[[nodiscard]] app::Result<std::filesystem::path> download_http(const DirectDownloadRequest& request,
                                                               const HttpTransferLimits& limits);

}  // namespace vd::engine::downloader
