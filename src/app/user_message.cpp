/*
 * Reduces a raw, often multi-line error text to one short message for the user. Both public
 * functions trim the text, pick its last meaningful line and share the same clean-up and length
 * limit. friendly_error_message first runs the lower-cased line through ordered substring rules
 * and looks again for a blocked request after the clean-up, while plain_error_message skips both
 * steps. Blank input, or a clean-up that leaves two bytes or fewer, gives the generic message.
 */
#include "app/user_message.h"

#include <array>
#include <initializer_list>
#include <vector>

#include "platform/ascii.h"
#include "platform/white_space.h"

namespace vd::app {

namespace {

constexpr std::string_view kGenericMessage = "Something went wrong. Please try again.";
constexpr std::string_view kSiteBlockMessage =
    "This site blocked the request (security check). Try again later, set a proxy in Settings, or use Browser "
    "Probe to capture the video link.";

// Lengths are in bytes. A text over 180 keeps at most 177 and gains three dots, so it ends at 180
// or fewer as well.
constexpr std::size_t kWholeTextLimit = 180;
constexpr std::size_t kCutLength = 177;
constexpr std::size_t kTooShort = 2;

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

bool contains_any(std::string_view haystack, std::initializer_list<std::string_view> needles) {
  for (const auto needle : needles) {
    if (contains(haystack, needle)) {
      return true;
    }
  }
  return false;
}

// The last line worth judging: not empty, not a "[tool]" trace line, not the analyser's list heading.
std::string_view choose_line(std::string_view trimmed) {
  std::string_view chosen;
  std::size_t start = 0;
  while (start <= trimmed.size()) {
    auto end = trimmed.find('\n', start);
    if (end == std::string_view::npos) {
      end = trimmed.size();
    }
    const auto line = platform::trim_white_space(trimmed.substr(start, end - start));
    if (!line.empty() && !line.starts_with('[') && platform::ascii_lower(line) != "all extractors failed:") {
      // Each acceptable line replaces the one before, so the lines "first", "second" and "[tool]
      // trace" give "second".
      chosen = line;
    }
    start = end + 1;
  }
  // When every line was skipped the whole text is used, so a lone "[youku] ..." line still reaches
  // the rules, some of which look for such bracketed names.
  return chosen.empty() ? trimmed : chosen;
}

// The advice sentence of the first rule the lower-cased line matches, or an empty view.
std::string_view rule_message(std::string_view probe) {
  // The first match wins, so the order matters: "unable to download webpage: http error 403:
  // forbidden" gets the block message here, not the network advice further down. The digits 403
  // alone are not enough, as they may belong to an id or a link. Needles must be in lower case,
  // like the probe.
  if (contains_any(probe, {"cloudflare", "anti-bot", "impersonate"}) ||
      (contains(probe, "403") && contains_any(probe, {"http error", "forbidden"}))) {
    return kSiteBlockMessage;
  }
  if (contains(probe, "[douyin]") || (contains(probe, "douyin") && contains(probe, "cookie"))) {
    return "Douyin needs browser cookies. Sign in on www.douyin.com, export cookies.txt, and set it in Settings.";
  }
  if (contains_any(probe, {"[youku]", "youku server reported"})) {
    return "Youku rejected the request. The video may be locked or removed; try cookies in Settings or Browser "
           "Probe.";
  }
  if (contains_any(probe, {"unable to download webpage", "timed out", "timeout", "connection reset",
                           "network is unreachable"})) {
    return "Cannot reach the video site. Check your network or set a proxy in Settings.";
  }
  if (contains_any(probe, {"412", "precondition failed"})) {
    return "The site blocked the request. Sign in with your browser, export cookies, and set them in Settings.";
  }
  if (contains_any(probe, {"fresh cookies", "cookies are needed", "requires cookies", "cookie database", "dpapi"})) {
    return "This site needs browser cookies. Sign in, export cookies.txt, and set the path in Settings.";
  }
  if (contains(probe, "unsupported url")) {
    return "This link is not supported. Try a direct video link, or open the page in Browser Probe.";
  }
  if (contains_any(probe, {"video unavailable", "private video"})) {
    return "This video is unavailable or private.";
  }
  if (contains_any(probe, {"certificate_verify_failed", "hostname mismatch", "handshake_failure", "sslv3_alert",
                           "legacy-server-connect"})) {
    return "TLS/proxy path failed while downloading (often v2rayN split-tunnel). Keep mixed port 10808 up, route "
           "googlevideo via proxy, then retry.";
  }
  if (contains_any(probe, {"unable to connect to proxy", "tunnel connection failed", "proxyerror"})) {
    return "Proxy tunnel failed. Clear stale system proxy, use v2rayN mixed 10808 (SOCKS/HTTP), or enable TUN "
           "without forcing a dead HTTP proxy port.";
  }
  // The letters "ejs" also occur inside words such as "nodejs", so they count only together with a
  // second term.
  if (contains_any(probe, {"js runtime", "javascript runtime"}) ||
      (contains(probe, "ejs") && contains_any(probe, {"challenge", "component", "solver"}))) {
    return "YouTube needs Deno (JS runtime) for yt-dlp 2026. Keep system proxy on (same as Browser Probe), stay "
           "signed in inside Probe, then retry \u2014 Deno will download automatically (or install Deno manually).";
  }
  if (contains_any(probe, {"format is not available", "requested format", "no playable formats", "no video formats"})) {
    return "YouTube format is not available (extractor/challenge). Keep system proxy on, stay signed in inside "
           "Browser Probe, then retry \u2014 or try another quality.";
  }
  if (contains_any(probe, {"sign in", "login required", "confirm your age"})) {
    return "YouTube requires a logged-in session. Open Browser Probe, sign in to YouTube, play the video, then "
           "download again \u2014 or set Chrome/Edge cookies in Settings.";
  }
  if (contains_any(probe, {"http error 404", "not found"})) {
    return "Video not found. The link may be expired or removed.";
  }
  if (contains_any(probe, {"http error 429", "too many requests", "rate limit"})) {
    return "Too many requests. Please wait a moment and try again.";
  }
  if (contains_any(probe, {"cancelled", "canceled"})) {
    return "Cancelled.";
  }
  if (contains_any(probe, {"no media", "no downloadable"})) {
    return "No downloadable video found on this page.";
  }
  // No rule matched. The other returns point at constants, never into probe, so the result stays
  // valid once the lower-cased text is gone.
  return {};
}

// Compared with lower-cased text, so an entry holding a capital letter would never match.
constexpr std::array<std::string_view, 10> kToolPrefixes = {
    "yt-dlp error:", "yt-dlp probe failed:", "yt-dlp-plugin:", "ffmpeg error:", "direct-media:",
    "html-scrape:",  "html-extractor:",      "script-json:",   "json-ld:",      "error:"};

// Matched with case, hence the two spellings of one name, and removed in this order.
constexpr std::array<std::string_view, 9> kNoise = {
    "yt-dlp", "YT-DLP", "ffmpeg", "ffprobe", "--extractor-args", "generic:impersonate", "[generic]",
    "caused by Cloudflare anti-bot challenge;", "try again with"};

// Repeats until a full pass removes nothing, because prefixes can be nested in any order: in
// "ERROR: yt-dlp error: x" the first pass removes only "error:", the second "yt-dlp error:",
// leaving "x". Each removal shortens the text, so the loop ends.
std::string_view strip_tool_prefixes(std::string_view text) {
  bool removed = true;
  while (removed) {
    removed = false;
    for (const auto prefix : kToolPrefixes) {
      if (text.size() >= prefix.size() && platform::ascii_lower(text.substr(0, prefix.size())) == prefix) {
        text = platform::trim_white_space(text.substr(prefix.size()));
        removed = true;
      }
    }
  }
  return text;
}

// One left-to-right pass: occurrences formed by joining the parts around a removal stay.
std::string remove_all(std::string_view text, std::string_view needle) {
  std::string out;
  std::size_t start = 0;
  // The needle must not be empty: it would be found at the same place again and again, and the
  // loop would not end.
  for (auto at = text.find(needle); at != std::string_view::npos; at = text.find(needle, start)) {
    out.append(text.substr(start, at - start));
    start = at + needle.size();
  }
  out.append(text.substr(start));
  return out;
}

std::string collapse_white_space(std::string_view text) {
  std::string out;
  for (const auto piece : platform::split_white_space(text)) {
    if (!out.empty()) {
      out += ' ';
    }
    out.append(piece);
  }
  return out;
}

std::string_view strip_punctuation_ends(std::string_view text) {
  constexpr std::string_view kPunctuation = ",-:;";
  const auto begin = text.find_first_not_of(kPunctuation);
  if (begin == std::string_view::npos) {
    return {};
  }
  const auto end = text.find_last_not_of(kPunctuation);
  return platform::trim_white_space(text.substr(begin, end - begin + 1));
}

std::string fallback_text(std::string_view line) {
  // Prefixes go before the noise words: with "yt-dlp" taken out of "yt-dlp error: x" first, the
  // rest would start with a space and "error:" would no longer match. White space is collapsed
  // afterwards because the removals leave gaps.
  std::string text(strip_tool_prefixes(line));
  for (const auto noise : kNoise) {
    text = remove_all(text, noise);
  }
  return std::string(strip_punctuation_ends(collapse_white_space(text)));
}

// The first `limit` bytes, shortened to the start of a character the limit would split.
std::string_view cut_on_character(std::string_view text, std::size_t limit) {
  // The text must be longer than the limit, since the byte at the limit is read; shown_fallback
  // sees to that. UTF-8 continuation bytes have the form 10xxxxxx, so with a three-byte character
  // at 176 to 178 the cut moves from 177 to 176.
  auto end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
    --end;
  }
  return text.substr(0, end);
}

// The fall-back text as the user sees it: the generic message when next to nothing is left, else cut.
std::string shown_fallback(std::string text) {
  if (text.size() <= kTooShort) {
    return std::string(kGenericMessage);
  }
  if (text.size() <= kWholeTextLimit) {
    return text;
  }
  return std::string(cut_on_character(text, kCutLength)) + "...";
}

}  // namespace

std::string friendly_error_message(std::string_view raw) {
  const auto trimmed = platform::trim_white_space(raw);
  if (trimmed.empty()) {
    return std::string(kGenericMessage);
  }
  const auto line = choose_line(trimmed);
  if (const auto message = rule_message(platform::ascii_lower(line)); !message.empty()) {
    return std::string(message);
  }
  auto text = fallback_text(line);
  // The clean-up can bring words together that the rules saw apart: "HTTP ffmpeg error 403"
  // matches no rule, but becomes "HTTP error 403" once the tool name is gone.
  if (contains_any(platform::ascii_lower(text), {"http error 403", "anti-bot"})) {
    return std::string(kSiteBlockMessage);
  }
  return shown_fallback(std::move(text));
}

std::string plain_error_message(std::string_view raw) {
  const auto trimmed = platform::trim_white_space(raw);
  if (trimmed.empty()) {
    return std::string(kGenericMessage);
  }
  return shown_fallback(fallback_text(choose_line(trimmed)));
}

}  // namespace vd::app
