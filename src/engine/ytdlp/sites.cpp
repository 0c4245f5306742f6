/*
 * Recognises sites and media streams by plain substring search and derives from that what a yt-dlp
 * run needs: the cleaned URL, a Referer and a numeric height. Most of it rests on one lookup over
 * an ordered table of hosts, which expects text that is already lower case, so the public
 * functions lower-case a copy before they search. The media tests use their own lists of endings
 * and markers, and the YouTube page test combines both lookups. Resolving a quality label is
 * independent of the rest.
 */
#include "engine/ytdlp/sites.h"

#include <array>
#include <utility>

#include <re2/re2.h>

#include "engine/ytdlp/decimal.h"
#include "platform/unicode.h"
#include "platform/white_space.h"

namespace vd::engine::ytdlp {

namespace {

using records::Platform;

// Stands in both the host table and the media markers, so a stream on these servers counts as
// YouTube and as direct media at once; is_youtube_page_url relies on that to turn it away.
constexpr std::string_view kYoutubeVideoServers = "googlevideo.com";

// Tested in this order; the first host the lower-cased URL contains (where a name begins) decides.
constexpr std::array<std::pair<std::string_view, Platform>, 20> kSiteNeedles{{
    {kYoutubeMainDomain, Platform::Youtube},
    {kYoutubeShortDomain, Platform::Youtube},
    {kYoutubeVideoServers, Platform::Youtube},
    {"youtubei.googleapis.com", Platform::Youtube},
    {"tiktok.com", Platform::Tiktok},
    {"douyin.com", Platform::Douyin},
    {"iesdouyin.com", Platform::Douyin},
    {"instagram.com", Platform::Instagram},
    {"twitter.com", Platform::Twitter},
    {"x.com", Platform::Twitter},
    {"bilibili.com", Platform::Bilibili},
    {"b23.tv", Platform::Bilibili},
    {"acfun.cn", Platform::Acfun},
    {"youku.com", Platform::Youku},
    {"ixigua.com", Platform::Ixigua},
    {"kuaishou.com", Platform::Kuaishou},
    {"gifshow.com", Platform::Kuaishou},
    {"v.qq.com", Platform::Tencent},
    {"video.qq.com", Platform::Tencent},
    {"vimeo.com", Platform::Vimeo},
}};

// A platform without a row here, such as Vimeo or Other, has no home URL, which lets
// referer_for_url go on to its "/videoplayback" test.
constexpr std::array<std::pair<Platform, std::string_view>, 8> kHomeUrls{{
    {Platform::Youtube, kYoutubeHomeUrl},
    {Platform::Bilibili, "https://www.bilibili.com/"},
    {Platform::Douyin, "https://www.douyin.com/"},
    {Platform::Youku, "https://www.youku.com/"},
    {Platform::Acfun, "https://www.acfun.cn/"},
    {Platform::Ixigua, "https://www.ixigua.com/"},
    {Platform::Kuaishou, "https://www.kuaishou.com/"},
    {Platform::Tencent, "https://v.qq.com/"},
}};

// These count only as the very end of the URL; the markers below cover ".mp4" and ".webm" followed
// by a query.
constexpr std::array<std::string_view, 3> kMediaEndings = {".mp4", ".webm", ".ts"};
constexpr std::array<std::string_view, 9> kMediaMarkers = {
    ".mp4?", ".webm?", ".m3u8", ".mpd", ".m4s", "mime=video", "format=mp4", "/videoplayback", kYoutubeVideoServers};

bool contains(std::string_view text, std::string_view needle) { return text.find(needle) != std::string_view::npos; }

bool is_name_character(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

// A host needle counts only where it begins a name: "netflix.com" does not hold the host "x.com".
bool contains_host(std::string_view lowered, std::string_view host) {
  // A rejected hit does not end the search: in "netflix.com/?u=x.com" the first "x.com" follows an
  // "i", but the second follows "=" and counts.
  for (auto at = lowered.find(host); at != std::string_view::npos; at = lowered.find(host, at + 1)) {
    if (at == 0 || !is_name_character(lowered[at - 1])) {
      return true;
    }
  }
  return false;
}

Platform platform_of_lowered(std::string_view lowered) {
  for (const auto& [needle, platform] : kSiteNeedles) {
    if (contains_host(lowered, needle)) {
      return platform;
    }
  }
  return Platform::Other;
}

// The canonical video page for a match of `pattern` (whose one group is the id), or none.
std::optional<std::string> canonical_video_url(std::string_view url, const RE2& pattern, std::string_view prefix) {
  // The id is a view into `url`, so it is copied into the result before returning.
  re2::StringPiece id;
  if (!RE2::PartialMatch(re2::StringPiece(url.data(), url.size()), pattern, &id)) {
    return std::nullopt;
  }
  return std::string(prefix) + std::string(id.data(), id.size());
}

}  // namespace

Platform detect_platform(std::string_view url) { return platform_of_lowered(platform::to_lower(url)); }

std::string normalize_url_for_ytdlp(std::string_view url) {
  static const RE2 bilibili(R"((?i)https?://(?:www\.)?bilibili\.com/video/(BV[0-9A-Za-z]+))");
  static const RE2 acfun(R"((?i)acfun\.cn/v/(ac[0-9]+))");
  const auto trimmed = platform::trim_white_space(url);
  std::optional<std::string> canonical;
  // Belonging to the platform is not enough: a "b23.tv" link is Bilibili but fails the pattern, so
  // it passes on merely trimmed.
  switch (detect_platform(trimmed)) {
    case Platform::Bilibili: canonical = canonical_video_url(trimmed, bilibili, "https://www.bilibili.com/video/"); break;
    case Platform::Acfun: canonical = canonical_video_url(trimmed, acfun, "https://www.acfun.cn/v/"); break;
    default: break;
  }
  return canonical ? std::move(*canonical) : std::string(trimmed);
}

// The returned view points at constant text, so it stays valid after the caller's URL is gone.
std::optional<std::string_view> site_home_url(Platform platform) {
  for (const auto& [site, home] : kHomeUrls) {
    if (site == platform) {
      return home;
    }
  }
  return std::nullopt;
}

std::optional<std::string_view> referer_for_url(std::string_view url) {
  const auto lowered = platform::to_lower(url);
  if (const auto home = site_home_url(platform_of_lowered(lowered))) {
    return home;
  }
  if (contains(lowered, "/videoplayback")) {
    return kYoutubeHomeUrl;
  }
  return std::nullopt;
}

std::optional<std::uint32_t> quality_height(std::string_view label) {
  static constexpr std::array<std::pair<std::string_view, std::uint32_t>, 6> kExact{{
      {"8K", 4320}, {"4K", 2160}, {"1440p", 1440}, {"1080p", 1080}, {"720p", 720}, {"480p", 480}}};
  for (const auto& [name, height] : kExact) {
    if (label == name) {
      return height;
    }
  }
  if (!label.ends_with('p')) {
    return std::nullopt;
  }
  // Every trailing "p" goes, not just one; "360p" leaves "360" for the number parser.
  while (label.ends_with('p')) {
    label.remove_suffix(1);
  }
  return parse_u32(label);
}

bool is_direct_media_url(std::string_view url) {
  const auto lowered = platform::to_lower(url);
  for (const auto ending : kMediaEndings) {
    if (std::string_view(lowered).ends_with(ending)) {
      return true;
    }
  }
  for (const auto marker : kMediaMarkers) {
    if (contains(lowered, marker)) {
      return true;
    }
  }
  return false;
}

bool is_progressive_media_url(std::string_view url) {
  if (!is_direct_media_url(url)) {
    return false;
  }
  const auto lowered = platform::to_lower(url);
  // A manifest name anywhere disqualifies the URL, even in the query of one that ends in ".mp4".
  return !contains(lowered, ".m3u8") && !contains(lowered, ".mpd");
}

bool is_youtube_page_url(std::string_view url) {
  return detect_platform(url) == Platform::Youtube && !is_direct_media_url(url);
}

}  // namespace vd::engine::ytdlp
