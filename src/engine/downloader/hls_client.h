#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/error.h"
#include "engine/downloader/download_request.h"
#include "net/http_client.h"
#include "platform/cancel_token.h"

namespace vd::engine::downloader {

// The HLS client: a browser user agent, 120 s for each whole request, at most 10 redirects, and `proxy` for
// every scheme when given and not empty (the system proxy settings otherwise). A proxy the client rejects
// fails with AppError::Other "Invalid proxy: {}". Its connections stay in `pool`.
[[nodiscard]] app::Result<net::HttpClient> build_hls_client(const std::optional<std::string>& proxy,
                                                            net::ConnectionPool pool = {});

// GETs a playlist with the request's Referer and the stream's headers and decodes it by its charset (a
// byte-order mark first, UTF-8 by default). A status outside 2xx gives "M3U8 fetch failed (HTTP 404 Not Found)".
// A tripped `token` gives "Download cancelled".
[[nodiscard]] app::Result<std::string> fetch_playlist_text(const net::HttpClient& client, const std::string& url,
                                                           const DirectDownloadRequest& request,
                                                           const platform::CancelToken& token);

// GETs `url` with the same headers into `path` (created or truncated) and returns the bytes written. Only a 2xx
// body is stored: any other status fails with "{what} failed (HTTP 404 Not Found)" before the file is touched,
// so an error page never becomes part of the media.
[[nodiscard]] app::Result<std::uint64_t> fetch_to_file(const net::HttpClient& client, const std::string& url,
                                                       const DirectDownloadRequest& request,
                                                       const std::filesystem::path& path, std::string_view what,
                                                       const platform::CancelToken& token);

}  // namespace vd::engine::downloader
