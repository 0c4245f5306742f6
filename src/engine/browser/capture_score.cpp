/*
 * Decides which URLs count as media and ranks them by how likely they are to be the wanted video,
 * from the text of the URL alone. is_media_capture_url is the gate, and pick_best_media_url
 * applies it before scoring. score_capture_url adds a base for the container, points for quality
 * words, penalties and small bonuses for length and bit rate. compare_capture_priority orders by
 * that score and settles ties by type, length and text. The word tables are in lower case, so the
 * URL must be lowered before it is matched.
 */
#include "engine/browser/capture_score.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>

#include "engine/browser/youtube_hosts.h"
#include "platform/ascii.h"
#include "platform/unicode.h"
#include "platform/white_space.h"

namespace vd::engine::browser {

namespace {

using WordScore = std::pair<std::string_view, std::int64_t>;

constexpr std::string_view kYoukuSite = "youku.com";
constexpr std::string_view kAlibabaCloud = "aliyuncs.com";

// Compared with the whole extension, without its dot, and tested before the media markers, so an
// entry here overrules them.
constexpr std::array<std::string_view, 40> kSkipExtensions = {
    "ts",   "m4s", "key", "html", "htm", "shtml", "xhtml", "asp",  "aspx",  "php", "jsp", "cgi", "do",  "action",
    "js",   "mjs", "css", "json", "xml", "txt",   "map",   "wasm", "png",   "jpg", "jpeg", "gif", "webp", "svg",
    "ico",  "bmp", "avif", "woff", "woff2", "ttf", "eot",  "otf",  "vtt",   "srt", "ass", "ssa"};

constexpr std::array<std::string_view, 10> kMediaMarkers = {
    ".mp4?",     ".webm?",     ".m4v?",           "mpegurl", "dash+xml", "application/vnd.apple.mpegurl",
    "mime=video", "format=mp4", kYoutubeVideoCdn, "/videoplayback"};

constexpr std::array<std::string_view, 19> kAdWords = {
    "advert", "adslot",  "adserver", "/ad/",   "/ads/",  "doubleclick", "googlesyndication",
    "preroll", "midroll", "postroll", "splash", "promo",  "trailer",     "preview",
    "banner", "favicon", "tracking", "beacon", "analytics"};
constexpr std::int64_t kAdPenalty = -120;

constexpr std::array<std::string_view, 5> kShortFormWords = {"/short/", "/shorts/", "shortvideo", "micro", "clip"};
constexpr std::int64_t kShortFormPenalty = -60;

// Overlapping words add up: "uhd" also contains "hd" and so earns 40 + 28 = 68.
constexpr std::array<WordScore, 8> kGeneralQuality = {{
    {"2160", 45}, {"4k", 45}, {"uhd", 40}, {"1080", 38}, {"hd", 28}, {"720", 24}, {"480", 12}, {"360", 4}}};
constexpr std::array<WordScore, 7> kYoukuFavoured = {{
    {"avc", 40}, {"h264", 40}, {"avc1", 40}, {"1080", 36}, {"720", 32}, {"hd", 20}, {"480", 10}}};
// Here high resolutions cost points, the reverse of the general table: "hvc1" with "2160" gives
// -80 - 35 = -115.
constexpr std::array<WordScore, 10> kYoukuPenalised = {{{"hevc", -80},
                                                        {"h265", -80},
                                                        {"hvc1", -80},
                                                        {"hev1", -80},
                                                        {"hdr", -50},
                                                        {"dolby", -40},
                                                        {"2160", -35},
                                                        {"4k", -35},
                                                        {"uhd", -35},
                                                        {"1440", -15}}};
constexpr std::array<std::string_view, 3> kBitRateKeys = {"bandwidth=", "bw=", "bitrate="};
constexpr std::int64_t kGeneralBitRateCap = 80;
constexpr std::int64_t kYoukuBitRateCap = 40;
constexpr std::int64_t kYoukuMp4Bonus = 25;
constexpr std::size_t kLengthBonusLimit = 400;

bool contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

// Each word counts once however often it occurs, and every word found adds its value.
template <std::size_t N>
std::int64_t sum_of_words(std::string_view text, const std::array<WordScore, N>& table) {
  std::int64_t sum = 0;
  for (const auto& [word, value] : table) {
    if (contains(text, word)) {
      sum += value;
    }
  }
  return sum;
}

// Counts the different words found, not their occurrences.
template <std::size_t N>
std::int64_t count_words(std::string_view text, const std::array<std::string_view, N>& table) {
  return std::ranges::count_if(table, [&](std::string_view word) { return contains(text, word); });
}

std::string_view trim_trailing_slashes(std::string_view text) {
  while (text.ends_with('/')) {
    text.remove_suffix(1);
  }
  return text;
}

// The first match wins, so the order matters: a master playlist has to be tested before the plain
// .m3u8 case, or it would get 35 instead of 55.
std::int64_t base_score(std::string_view lower) {
  if (lower.ends_with(".mp4") || contains(lower, ".mp4?") || contains(lower, "format=mp4")) {
    return 60;
  }
  if (contains(lower, kYoutubeVideoCdn) || contains(lower, "/videoplayback")) {
    return 58;
  }
  if (contains(lower, "master") && contains(lower, ".m3u8")) {
    return 55;
  }
  if (lower.ends_with(".webm") || contains(lower, ".webm?")) {
    return 50;
  }
  if (contains(lower, ".m3u8")) {
    return 35;
  }
  if (contains(lower, ".mpd")) {
    return 25;
  }
  return 0;
}

// Either the page or the media URL can switch the mode on, so media from another host still counts
// when the page is on the site.
bool youku_mode(std::string_view lower, std::optional<std::string_view> page_url) {
  if (page_url && contains(platform::ascii_lower(*page_url), kYoukuSite)) {
    return true;
  }
  return contains(lower, "youku") || contains(lower, "ykimg") || contains(lower, "valipl") ||
         contains(lower, kAlibabaCloud);
}

// The number after the first bit-rate key that has one, or nothing.
std::optional<std::uint64_t> bit_rate(std::string_view lower) {
  for (const auto key : kBitRateKeys) {
    const auto at = lower.find(key);
    if (at == std::string_view::npos) {
      continue;
    }
    // A key without a usable number, empty or too large for 64 bits, is passed over for the next
    // key: "bandwidth=&bw=900000" gives 900000. Only the first occurrence of each key is looked
    // at.
    const auto digits = leading_digits(lower.substr(at + key.size()));
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (!digits.empty() && error == std::errc() && end == digits.data() + digits.size()) {
      return value;
    }
  }
  return std::nullopt;
}

}  // namespace

std::string normalize_page_url(std::string_view url) {
  auto trimmed = platform::trim_white_space(url);
  trimmed = trimmed.substr(0, trimmed.find('#'));
  return platform::to_lower(trim_trailing_slashes(trimmed));
}

// Cutting at both marks works whichever comes first in the URL.
std::string_view url_before_query(std::string_view url) {
  const auto before_query = url.substr(0, url.find('?'));
  return before_query.substr(0, before_query.find('#'));
}

bool is_media_capture_url(std::string_view url) {
  const auto trimmed = platform::trim_white_space(url);
  if (trimmed.empty()) {
    return false;
  }
  const auto lower = platform::to_lower(trimmed);
  if (!lower.starts_with("http://") && !lower.starts_with("https://")) {
    return false;
  }
  const auto path = url_before_query(lower);
  const auto bare_path = trim_trailing_slashes(path);
  const auto dot = bare_path.rfind('.');
  // Without a file extension this yields text such as "example/watch", which matches no entry of
  // the table.
  const auto extension = dot == std::string_view::npos ? bare_path : bare_path.substr(dot + 1);
  if (std::ranges::find(kSkipExtensions, extension) != kSkipExtensions.end()) {
    return false;
  }
  // Playlist names may stand anywhere in the path, while the plain file types must end it. What
  // fails here can still pass by a marker, which is searched for in the query too.
  if (contains(path, ".m3u8") || contains(path, ".mpd") || path.ends_with(".mp4") || path.ends_with(".webm") ||
      path.ends_with(".m4v")) {
    return true;
  }
  return count_words(lower, kMediaMarkers) > 0;
}

// Equal addresses are still accepted when the URL itself passes the media test, as when the page
// is a video file opened directly.
bool media_url_differs_from_page(std::string_view media_url, std::string_view page_url) {
  if (normalize_page_url(media_url) != normalize_page_url(page_url)) {
    return true;
  }
  return is_media_capture_url(media_url);
}

// Lower is better. The rank only settles ties between equal scores.
unsigned capture_type_rank(std::string_view url) {
  const auto lower = platform::to_lower(url);
  if (contains(lower, "master") || lower.ends_with(".mp4") || lower.ends_with(".webm")) {
    return 0;
  }
  if (contains(lower, ".m3u8")) {
    return 1;
  }
  if (contains(lower, ".mpd")) {
    return 2;
  }
  return 3;
}

// Stops at the first character that is not an ASCII digit: "1500k" gives "1500", and "k1500" gives
// an empty view.
std::string_view leading_digits(std::string_view text) {
  const auto end = std::ranges::find_if(text, [](char c) { return c < '0' || c > '9'; });
  return text.substr(0, static_cast<std::size_t>(end - text.begin()));
}

std::int64_t score_capture_url(std::string_view media_url, std::optional<std::string_view> page_url) {
  const auto lower = platform::to_lower(media_url);
  std::int64_t score = base_score(lower);
  if (contains(lower, "mime=video")) {
    score += 20;
  }
  std::int64_t bit_rate_cap = kGeneralBitRateCap;
  if (youku_mode(lower, page_url)) {
    score += sum_of_words(lower, kYoukuFavoured) + sum_of_words(lower, kYoukuPenalised);
    if (contains(lower, ".mp4")) {
      score += kYoukuMp4Bonus;
    }
    bit_rate_cap = kYoukuBitRateCap;
  } else {
    score += sum_of_words(lower, kGeneralQuality);
  }
  score += kAdPenalty * count_words(lower, kAdWords);
  score += kShortFormPenalty * count_words(lower, kShortFormWords);
  // One point for every eight characters, at most 50 from 400 characters on.
  score += static_cast<std::int64_t>(std::min(media_url.size(), kLengthBonusLimit) / 8);
  if (const auto rate = bit_rate(lower)) {
    // One point for every 100000 of the rate, up to the cap: 9000000 gives 80 in general and 40 in
    // Youku mode. Dividing first makes even the largest 64-bit value fit the signed type.
    score += std::min(static_cast<std::int64_t>(*rate / 100000), bit_rate_cap);
  }
  return score;
}

// "Less" means better, so score and length are compared with the sides swapped to put the higher
// score and the longer URL first.
std::weak_ordering compare_capture_priority(const records::CapturedMedia& a, const records::CapturedMedia& b) {
  const auto score_a = score_capture_url(a.media_url, a.page_url);
  const auto score_b = score_capture_url(b.media_url, b.page_url);
  if (score_a != score_b) {
    return score_b <=> score_a;
  }
  const auto rank_a = capture_type_rank(a.media_url);
  const auto rank_b = capture_type_rank(b.media_url);
  if (rank_a != rank_b) {
    return rank_a <=> rank_b;
  }
  if (a.media_url.size() != b.media_url.size()) {
    return b.media_url.size() <=> a.media_url.size();
  }
  // The text decides last, so two captures tie only when their media URLs are identical.
  return a.media_url <=> b.media_url;
}

// Being stable, the sort leaves entries with the same media URL and score in their former order.
void sort_captures_by_priority(std::vector<records::CapturedMedia>& captures) {
  std::ranges::stable_sort(captures, [](const auto& a, const auto& b) { return std::is_lt(compare_capture_priority(a, b)); });
}

std::optional<std::string> pick_best_media_url(std::span<const std::string> urls,
                                               std::optional<std::string_view> page_url) {
  const std::string* best = nullptr;
  std::int64_t best_score = 0;
  for (const auto& url : urls) {
    if (!is_media_capture_url(url)) {
      continue;
    }
    const auto score = score_capture_url(url, page_url);
    // The null test lets a negative score win when nothing better has come, and >= gives a tie to
    // the later URL.
    if (best == nullptr || score >= best_score) {
      best = &url;
      best_score = score;
    }
  }
  return best == nullptr ? std::nullopt : std::optional<std::string>(*best);
}

}  // namespace vd::engine::browser
