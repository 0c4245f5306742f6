#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "app/error.h"
#include "engine/intelligence/extract_context.h"
#include "net/http_client.h"
#include "platform/cancel_token.h"

namespace vd::engine::intelligence {

// Pages larger than this are cut here: the extractors only read markup and embedded data, and a large media
// file behind a page-like URL must not be read into memory whole.
inline constexpr std::size_t kMaxPageBytes = std::size_t{16} << 20;

// The extractors' HTTP client: the context's user agent (else a short browser default), 30 s per request,
// 10 redirects, and the context's proxy for every scheme ("host:port" means an http proxy) or the system's;
// it keeps its connections in the context's pool.
// An unusable proxy text fails with Other "Invalid proxy: ..." before any request is made.
[[nodiscard]] app::Result<net::HttpClient> build_http_client(const ExtractContext& context);

// GETs a page as a browser would (browser headers, the site's referer, the user's cookies for the URL) and
// returns its text decoded to UTF-8. A status outside 2xx fails with Other "Page fetch failed (HTTP 404 Not
// Found)"; transport failures, the time limit and a tripped token fail with Http.
[[nodiscard]] app::Result<std::string> fetch_page(std::string_view url, const ExtractContext& context,
                                                  const platform::CancelToken& cancel);

// The "Cookie" header value for `url` from the context's cookies file; none when no file is set, it is missing
// or it does not read as UTF-8 text.
[[nodiscard]] std::optional<std::string> context_cookie_header(const ExtractContext& context, std::string_view url);

// Sends `request` and returns its body (cut at kMaxPageBytes) decoded by its charset. A status outside 2xx
// fails with Other "{failure} (HTTP 403 Forbidden)" before any body byte is read; transport failures, the time
// limit and a tripped token fail with Http.
[[nodiscard]] app::Result<std::string> fetch_text(const net::HttpClient& client, const net::Request& request,
                                                  std::string_view failure, const platform::CancelToken& cancel);

}  // namespace vd::engine::intelligence
