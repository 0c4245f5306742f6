#include "engine/intelligence/site_lists.h"

#include <algorithm>
#include <array>
#include <string>

#include "platform/ascii.h"

namespace vd::engine::intelligence {

namespace {

constexpr std::array<std::string_view, 9> kGenericVideoSites = {
    "ted.com",          // talks
    "vimeo.com",        // video hosting
    "dailymotion.com",  // video sharing
    "dai.ly",           // its short links
    "archive.org",      // internet archive
    "wistia.com",       // business video hosting
    "wistia.net",
    "kaltura.com",      // video infrastructure
    "nasa.gov",         // space agency
};

constexpr std::array<std::string_view, 2> kStreamCdns = {
    "cloudflarestream.com",  // stream domain
    "videodelivery.net",     // delivery domain
};

template <std::size_t N>
bool contains_any(std::string_view url, const std::array<std::string_view, N>& domains) {
  const std::string lowered = platform::ascii_lower(url);
  return std::ranges::any_of(domains, [&](std::string_view d) { return lowered.find(d) != std::string::npos; });
}

}  // namespace

bool is_stream_cdn_url(std::string_view url) { return contains_any(url, kStreamCdns); }

bool is_generic_video_site(std::string_view url) {
  return contains_any(url, kGenericVideoSites) || is_stream_cdn_url(url);
}

}  // namespace vd::engine::intelligence
