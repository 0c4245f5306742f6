#pragma once

#include <string>
#include <string_view>

namespace vd::engine::downloader {

// The file-name stem made from a media title: the nine characters Windows and shells choke on and every
// control character become "_", the name is cut to at most 120 UTF-8 bytes on a character boundary, white
// space is trimmed at both ends, and an empty result is "video". Invalid UTF-8 becomes U+FFFD.
[[nodiscard]] std::string sanitize_file_name(std::string_view title);

}  // namespace vd::engine::downloader
