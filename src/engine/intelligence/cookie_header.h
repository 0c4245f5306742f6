#pragma once

#include <string>
#include <string_view>

namespace vd::engine::intelligence {

// The "Cookie" header value for `request_url` from a cookies file in the tab-separated Netscape layout:
// "name=value" of every line whose domain matches the URL's host (subdomains too when the line allows them)
// and whose secure flag the scheme honours, joined by "; " in file order. Lines starting "#HttpOnly_" are
// cookie lines (that is how session cookies are exported); other "#" lines are comments. Never fails; no line
// kept gives "".
[[nodiscard]] std::string cookie_header_from_file(std::string_view content, std::string_view request_url);

}  // namespace vd::engine::intelligence
