#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "records/task_enums.h"

// Which site a URL belongs to and what yt-dlp should be given for it. Plain functions without state; URLs are
// searched as text (lower-cased by the full Unicode rules where it says so), never parsed.
namespace vd::engine::ytdlp {

// The YouTube names the command-line header rules use.
inline constexpr std::string_view kYoutubeMainDomain = "youtube.com";
inline constexpr std::string_view kYoutubeShortDomain = "youtu.be";
inline constexpr std::string_view kYoutubeHomeUrl = "https://www.youtube.com/";

// The platform of the first needle of the site table that the lower-cased URL contains, else Other.
[[nodiscard]] records::Platform detect_platform(std::string_view url);

// The trimmed URL; Bilibili and AcFun video URLs become their canonical video page (id kept as written).
[[nodiscard]] std::string normalize_url_for_ytdlp(std::string_view url);

// The site's home URL as Referer for the sites that want one; the YouTube home URL for other sites' "/videoplayback"
// streams; else none.
[[nodiscard]] std::optional<std::string_view> referer_for_url(std::string_view url);

// The home URL of a platform that has one ("https://www.bilibili.com/", ...).
[[nodiscard]] std::optional<std::string_view> site_home_url(records::Platform platform);

// "8K" 4320, "4K" 2160, "1440p" 1440, ..., any other label ending in "p" its number; exact text, case matters.
[[nodiscard]] std::optional<std::uint32_t> quality_height(std::string_view label);

// The URL points at media itself (a file, a segment or a manifest) rather than a page.
[[nodiscard]] bool is_direct_media_url(std::string_view url);
// Direct media that is one progressive file, not an HLS or DASH manifest.
[[nodiscard]] bool is_progressive_media_url(std::string_view url);

// A YouTube URL that is a page, not a stream of YouTube's video servers.
[[nodiscard]] bool is_youtube_page_url(std::string_view url);

}  // namespace vd::engine::ytdlp
