/*
 * Finds media URLs in page text with two sets of regular expressions and ranks them by how likely
 * they are to be the wanted media. Absolute patterns run first and relative ones second, and
 * matches from both pass through add_media_candidate, which cleans them and lets the list drop
 * duplicates. The text is expected to be normalised already, though escapes left in a match are
 * undone again. Finding and ranking are separate calls, so a caller that needs the best candidate
 * first must rank after finding.
 */
#include "engine/extractors/html_candidates.h"

#include <algorithm>
#include <array>
#include <memory>
#include <span>
#include <vector>

#include <re2/re2.h>

#include "engine/extractors/html_text.h"
#include "engine/extractors/pattern_walk.h"
#include "net/url.h"
#include "platform/ascii.h"
#include "platform/white_space.h"

namespace vd::engine::extractors {

namespace {

bool contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

// Tested as substrings of the host, so subdomains match as well.
constexpr std::array<std::string_view, 5> kVideoCdnDomains = {
    "cloudflarestream.com",  // hosted streaming service
    "videodelivery.net",     // its delivery domain
    "tiktokcdn.com",         // short-video CDNs
    "tiktokcdn-us.com",
    "googlevideo.com",  // YouTube's video CDN
};
// Tested as a suffix. The leading dot means that a subdomain is required and the bare domain does
// not match.
constexpr std::string_view kVideoPlatformSuffix = ".brightcovecdn.com";

// Group 1 of each pattern must be the URL, because find_html_candidates reads it without checking
// for its presence. The first four accept bare URLs and stop at white space, quotes, angle
// brackets or a backslash; the others rely on a JSON key or a tag attribute before the URL. The
// array order is the order of discovery, which later breaks ties in ranking.
constexpr std::array<std::string_view, 14> kAbsolutePatterns = {
    R"re((https?://[^\s"'<>\\]+\.m3u8[^\s"'<>\\]*))re",
    R"re((https?://[^\s"'<>\\]+\.mpd[^\s"'<>\\]*))re",
    R"re((https?://[^\s"'<>\\]+\.mp4[^\s"'<>\\]*))re",
    R"re((https?://[^\s"'<>\\]+\.webm[^\s"'<>\\]*))re",
    R"re("url"\s*:\s*"(https?://[^"]+\.m3u8[^"]*)")re",
    R"re("backupUrl"\s*:\s*\[\s*"(https?://[^"]+)")re",
    R"re("playUrl"\s*:\s*"(https?://[^"]+)")re",
    R"re("url"\s*:\s*"(https?://[^"]+))re",
    R"re("play_url"\s*:\s*"(https?://[^"]+))re",
    R"re("video_url"\s*:\s*"(https?://[^"]+))re",
    R"re("hls_url"\s*:\s*"(https?://[^"]+))re",
    R"re("src"\s*:\s*"(https?://[^"]+\.(?:mp4|m3u8|webm)[^"]*))re",
    R"re(<source[^>]+src="(https?://[^"]+))re",
    R"re(<video[^>]+src="(https?://[^"]+))re",
};

// In the last two patterns group 1 also takes in the attribute name or the quotes, and group 2 is
// the bare path; relative_value picks accordingly. The third pattern accepts any unquoted text
// before the extension, so it can also capture absolute URLs.
constexpr std::array<std::string_view, 6> kRelativePatterns = {
    R"re(<(?:source|video)[^>]+src="(/[^"]+\.(?:mp4|webm|m3u8|mpd)[^"]*)")re",
    R"re(<(?:source|video)[^>]+src="(\./[^"]+\.(?:mp4|webm|m3u8|mpd)[^"]*)")re",
    R"re(<(?:source|video)[^>]+src="([^"'<>\s]+?\.(?:mp4|webm|m3u8|mpd)(?:\?[^"'<>\s]*)?)")re",
    R"re(<(?:source|video|a)[^>]+(?:src|href)="(/[^"]+\.(?:mp4|webm|m3u8|mpd)[^"]*)")re",
    R"re((?i)((?:src|href)=["'](/[^"']+\.(?:mp4|webm|m3u8|mpd)(?:\?[^"']*)?)["']))re",
    R"re((?i)(["'](/shared-assets/[^"']+\.(?:mp4|webm|m3u8|mpd)(?:\?[^"']*)?)["']))re",
};

using Patterns = std::vector<std::unique_ptr<RE2>>;

// Held through pointers because an RE2 object can be neither copied nor moved, which a growing
// vector would need.
Patterns compile_all(std::span<const std::string_view> sources) {
  Patterns patterns;
  for (const auto source : sources) {
    patterns.push_back(std::make_unique<RE2>(source, quiet_pattern_options()));
  }
  return patterns;
}

// Compiled once and shared by every call; RE2 objects may be used from many threads at once.
const Patterns& absolute_patterns() {
  static const Patterns patterns = compile_all(kAbsolutePatterns);
  return patterns;
}

const Patterns& relative_patterns() {
  static const Patterns patterns = compile_all(kRelativePatterns);
  return patterns;
}

std::string_view trim_trailing(std::string_view text, char c) {
  while (text.ends_with(c)) {
    text.remove_suffix(1);
  }
  return text;
}

// A relative pattern's value: group 2 when the pattern sets it, else group 1.
std::string_view relative_value(const MatchGroups& groups) {
  if (groups.size() > 2 && groups[2]) {
    return *groups[2];
  }
  return groups.size() > 1 ? groups[1].value_or("") : std::string_view();
}

void add_relative_candidate(CandidateList& list, std::string_view raw, std::string_view page_url) {
  const std::string value = replace_all(replace_all(std::string(raw), R"(\u002F)", "/"), R"(\/)", "/");
  if (value.empty() || value.starts_with("src=") || value.starts_with("href=")) {
    return;
  }
  if (value.starts_with("http://") || value.starts_with("https://")) {
    add_media_candidate(list, value);
    return;
  }
  if (!contains(value, "/")) {
    return;
  }
  if (auto joined = net::join_url(page_url, value)) {
    add_media_candidate(list, *joined);
  }
}

}  // namespace

void add_media_candidate(CandidateList& list, std::string_view raw) {
  const std::string unescaped = unescape_json_escapes(std::string(raw));
  std::string_view text = platform::trim_white_space(unescaped);
  text = trim_trailing(text, '\\');
  text = trim_trailing(text, '"');
  text = trim_trailing(text, '\'');
  text = text.substr(0, text.find('\\'));
  if (!text.empty()) {
    list.add(std::string(text));
  }
}

bool is_video_cdn_host(std::string_view host) {
  return std::ranges::any_of(kVideoCdnDomains, [&](std::string_view domain) { return contains(host, domain); }) ||
         host.ends_with(kVideoPlatformSuffix);
}

std::string candidate_host(std::string_view url) {
  return platform::ascii_lower(net::url_host(url).value_or(""));
}

CandidateKey media_candidate_key(std::string_view candidate, std::string_view page_host) {
  const std::string host = candidate_host(candidate);
  const std::string lower = platform::ascii_lower(candidate);
  return CandidateKey{.not_video_cdn = is_video_cdn_host(host) ? 0 : 1,
                      .not_page_host = !page_host.empty() && host == page_host ? 0 : 1,
                      .not_manifest = contains(lower, ".m3u8") || contains(lower, ".mpd") ? 0 : 1,
                      .not_mp4 = contains(lower, ".mp4") ? 0 : 1,
                      .length = candidate.size()};
}

// Several patterns can match the same URL; the list keeps its first position, so the earliest
// matching pattern decides the order.
CandidateList find_html_candidates(std::string_view text, std::string_view page_url) {
  CandidateList list;
  for (const auto& pattern : absolute_patterns()) {
    for_each_match(*pattern, text, [&](const MatchGroups& groups) { add_media_candidate(list, groups[1].value_or("")); });
  }
  for (const auto& pattern : relative_patterns()) {
    for_each_match(*pattern, text,
                   [&](const MatchGroups& groups) { add_relative_candidate(list, relative_value(groups), page_url); });
  }
  return list;
}

void rank_html_candidates(CandidateList& list, std::string_view page_url) {
  if (list.size() < 2) {
    return;
  }
  const std::string page_host = candidate_host(page_url);
  list.stable_sort_by([&](const std::string& candidate) { return media_candidate_key(candidate, page_host); });
}

}  // namespace vd::engine::extractors
