#pragma once

#include <string>
#include <string_view>

namespace vd::engine::downloader {

// The file-name stem made from a media title: bidi controls (U+202A-U+202E, U+2066-U+2069, U+200E, U+200F,
// U+061C) are dropped, white space is trimmed at both ends, the nine characters Windows and shells choke on and
// every other control character left inside become "_", the name is cut to at most 120 UTF-8 bytes on a
// character boundary (blanks before the cut go too), and an empty result is "video". Invalid UTF-8 becomes U+FFFD.
[[nodiscard]] std::string sanitize_file_name(std::string_view title);

// The stem of a download's files: sanitize_file_name of the title without a trailing media or manifest
// extension (mp4, webm, mkv, mov, avi, flac, mp3, m4a, m3u8, mpd; ASCII case ignored), so a title taken from a
// link such as "clip.mp4" does not become "clip.mp4.mp4".
[[nodiscard]] std::string title_file_stem(std::string_view title);

}  // namespace vd::engine::downloader
