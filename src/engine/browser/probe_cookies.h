#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/error.h"
#include "engine/browser/probe_web_view.h"
#include "app/logging.h"
#include "platform/cancel_token.h"
#include "platform/runtime.h"

namespace vd::engine::browser {

// The Browser Probe's YouTube and Google cookies, copied into probe-cookies.txt in the data folder (a Netscape
// cookie file for yt-dlp's --cookies). Cookie names and values never reach the log.

inline constexpr std::string_view kProbeCookiesFileName = "probe-cookies.txt";
// A cookie without an expiry is written as lasting this long from the export.
inline constexpr std::int64_t kSessionCookieLifetimeSeconds = 604'800;

// One line of the cookie file.
struct NetscapeCookieRow {
  std::string domain;  // a leading '.' includes the sub-domains
  std::string path;
  std::string name;
  std::string value;
  bool secure = true;
  bool http_only = false;  // written as the "#HttpOnly_" prefix of the domain field
  std::int64_t expires = 0;

  bool operator==(const NetscapeCookieRow&) const = default;
};

// A cookie with the host of the read that found it (none for the read of all cookies).
struct HintedCookie {
  std::optional<std::string> host_hint;
  WebCookie cookie;
};

// The row for a cookie, or none: no name, no domain and no hint, or a field holding a tab or a line break (it
// would break the file's lines apart). `now` is the export's time in seconds since the Unix epoch.
[[nodiscard]] std::optional<NetscapeCookieRow> cookie_to_netscape_row(const WebCookie& cookie,
                                                                      std::optional<std::string_view> host_hint,
                                                                      std::int64_t now);

// YouTube's and Google's cookie domains and their sub-domains (not those of the short-link domain).
[[nodiscard]] bool is_youtube_cookie_domain(std::string_view domain);

// The file's text: the two header lines, then one tab-separated line per row, each ended by a line feed.
[[nodiscard]] std::string netscape_cookie_text(std::span<const NetscapeCookieRow> rows);

// Replaces `path` with the rows as a whole, readable by its owner only: a temporary file beside it, flushed and
// renamed over it, so concurrent exports never interleave and a failure leaves the earlier file intact.
[[nodiscard]] app::Status write_netscape_cookie_file(const std::filesystem::path& path,
                                                     std::span<const NetscapeCookieRow> rows);

// All cookies of the view, then those for YouTube's and Google's site roots; a failed read is skipped, and logged
// when the read of all cookies fails otherwise than the last time `failures` saw. Once `token` trips no further
// read is made.
[[nodiscard]] std::vector<HintedCookie> read_probe_webview_cookies(ProbeWebView& view,
                                                                   const platform::CancelToken& token,
                                                                   log::ChangeFilter& failures);

// Writes the window's YouTube-related cookies (the first of each domain, name and path) to probe-cookies.txt and
// gives its path. Without the window, or when it holds no such cookie, the file of an earlier export is kept
// and its path given; none when there is none. Its outcome is logged when it differs from the last export's.
// One export runs at a time and at most one waits behind it: a caller that comes while one runs waits for the
// next, and every later caller joins that one and gets its result. A tripped `token` (the caller's download
// stopped) ends the caller's wait and the reads of an export it runs, and nothing is written.
[[nodiscard]] app::Result<std::optional<std::filesystem::path>> export_probe_cookies(
    ProbeWebView& view, const platform::CancelToken& token = platform::CancelToken());

// Asks for an export without waiting: it runs on `runtime` after the running one, and joins the export that
// already waits, if any. `view` outlives the runtime's tasks.
void request_probe_cookie_export(ProbeWebView& view, platform::Runtime& runtime);

}  // namespace vd::engine::browser
