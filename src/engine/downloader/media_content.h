#pragma once

#include <filesystem>
#include <string_view>

#include "app/error.h"

namespace vd::engine::downloader {

// Whether the first bytes of a downloaded file can be media. Servers answer 2xx with an empty body, a playlist
// or an error page under a media URL; none of those may end a download as finished. Fails with "The server sent
// an empty file", "... an HLS playlist instead of media", "... a DASH manifest instead of media" or "... a web
// page instead of media"; a file that cannot be read fails with its error.
//
// A web page is a body that, past a byte-order mark, blanks, XML declarations and comments, starts with "<" and
// names <html, <head, <body, <meta, <title or <!doctype html in its first KiB. `content_type` is the server's
// Content-Type when known: text/html or application/xhtml+xml lets any body that starts with "<" count as a page,
// but never fails one that starts otherwise (scripts serve media under any type).
[[nodiscard]] app::Status check_media_content(const std::filesystem::path& file, std::string_view content_type = {});

}  // namespace vd::engine::downloader
