#pragma once

#include <string_view>

namespace vd::engine::intelligence {

// Sites that host many videos without being one of the known platforms, and stream CDNs; the analyser tries
// yt-dlp before the page readers for them. Plain substring tests on the lower-cased URL.
[[nodiscard]] bool is_generic_video_site(std::string_view url);
[[nodiscard]] bool is_stream_cdn_url(std::string_view url);

}  // namespace vd::engine::intelligence
