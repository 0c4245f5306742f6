#pragma once

#include <string_view>

namespace vd::engine::browser {

// The YouTube and Google host names that the capture flow and the probe cookie export match against.
inline constexpr std::string_view kYoutubeSite = "youtube.com";
inline constexpr std::string_view kYoutubeShortLinks = "youtu.be";
inline constexpr std::string_view kYoutubeEmbedding = "youtube-nocookie.com";
inline constexpr std::string_view kYoutubeVideoCdn = "googlevideo.com";
inline constexpr std::string_view kGoogleSite = "google.com";

}  // namespace vd::engine::browser
