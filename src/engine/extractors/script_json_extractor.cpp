/*
 * Finds media URLs in the JSON that a page embeds in its scripts. The fetched page is searched for
 * state objects and atob arguments, each text that parses is walked for media strings, and the
 * captured URLs join the same candidate list. That list is then narrowed to one choice or sorted
 * by score before it becomes streams, so the order of the streams is the order of preference. A
 * failed fetch or an empty list ends in an error, while a script that does not parse is merely
 * skipped.
 */
#include "engine/extractors/script_json_extractor.h"

#include <array>

#include <re2/re2.h>

#include "engine/browser/capture_score.h"
#include "engine/extractors/json_walk.h"
#include "engine/extractors/page_result.h"
#include "engine/extractors/pattern_walk.h"
#include "engine/extractors/strict_base64.h"
#include "engine/intelligence/page_fetch.h"
#include "platform/ascii.h"
#include "platform/unicode.h"
#include "platform/white_space.h"

namespace vd::engine::extractors {

namespace {

using intelligence::ExtractContext;
using intelligence::MediaStream;
using intelligence::ResolvedMedia;

bool contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

// Compiled once, on first use, and shared by later calls. The lazy body of an assignment stops at
// the first "}" directly followed by ";", and that of the script element at a "}" directly before
// the closing tag. The "s" flag lets a body span several lines.
const std::array<RE2, 5>& page_state_patterns() {
  static const std::array<RE2, 5> patterns = {
      RE2(R"re((?is)window\.__playinfo__\s*=\s*(\{.*?\});)re", quiet_pattern_options()),
      RE2(R"re((?is)window\.__INITIAL_STATE__\s*=\s*(\{.*?\});)re", quiet_pattern_options()),
      RE2(R"re((?is)var\s+__playinfo__\s*=\s*(\{.*?\});)re", quiet_pattern_options()),
      RE2(R"re((?is)var\s+__NEXT_DATA__\s*=\s*(\{.*?\});)re", quiet_pattern_options()),
      RE2(R"re((?is)<script[^>]*id=["']__NEXT_DATA__["'][^>]*>(\{.*?\})</script>)re", quiet_pattern_options()),
  };
  return patterns;
}

const RE2& atob_pattern() {
  static const RE2 pattern(R"re(atob\(["']([A-Za-z0-9+/=]+)["']\))re", quiet_pattern_options());
  return pattern;
}

// Captures pass the same test as strings from the page, so one that is no media URL by that test
// never becomes a candidate.
void add_captured(const std::vector<std::string>& captured, CandidateList& list) {
  for (const auto& url : captured) {
    if (is_script_media_url(url)) {
      list.add(url);
    }
  }
}

// The chosen capture alone when the captures name one, else every candidate by score, best first.
void order_candidates(const std::vector<std::string>& captured, CandidateList& list) {
  if (!captured.empty()) {
    if (const auto chosen = browser::pick_best_media_url(captured, std::nullopt)) {
      list.retain_only(*chosen);
      return;
    }
  }
  // The score is negated so that sorting by ascending key puts the highest score first.
  list.stable_sort_by([](const std::string& url) { return -browser::score_capture_url(url, std::nullopt); });
}

}  // namespace

bool ScriptJsonExtractor::can_handle(std::string_view url, const ExtractContext&) const {
  return intelligence::is_http_url(url);
}

app::Result<ResolvedMedia> ScriptJsonExtractor::extract(std::string_view url, const ExtractContext& context,
                                                        const platform::CancelToken& cancel) const {
  const auto page = intelligence::fetch_page(url, context, cancel);
  if (!page) {
    return app::fail(page.error());
  }
  CandidateList list;
  for (const auto& value : page_state_values(*page)) {
    collect_json_strings(value, list);
  }
  // Captures must be in the list before ordering, since the choice made from them is looked up
  // there.
  add_captured(context.captured_urls, list);
  order_candidates(context.captured_urls, list);
  if (list.empty()) {
    return app::fail(app::AppError::other("No media URLs in page scripts"));
  }
  return page_result(url, *page, std::string(name()), script_streams(list, url), cancel);
}

bool is_script_media_url(std::string_view text) {
  const std::string lower = platform::ascii_lower(text);
  if (lower.size() < 4 || !lower.starts_with("http")) {
    return false;
  }
  // One marker anywhere in the lower-cased text is enough: a path ending in ".MP4" passes, and so
  // does a URL without a file extension that has "mime=video" in its query.
  static constexpr std::array<std::string_view, 6> kMarkers = {".m3u8", ".mp4",   ".mpd",
                                                               ".webm", "/play/", "mime=video"};
  return std::ranges::any_of(kMarkers, [&](std::string_view marker) { return contains(lower, marker); });
}

void collect_json_strings(const nlohmann::json& value, CandidateList& list) {
  collect_json_strings_where(value, is_script_media_url, list);
}

std::optional<nlohmann::json> decode_atob_payload(std::string_view text) {
  // The strict decoder rejects white space, so blanks around the argument have to go first.
  const auto bytes = decode_base64_strict(platform::trim_white_space(text));
  if (!bytes || !platform::is_valid_utf8(*bytes)) {
    return std::nullopt;
  }
  return parse_json_text(*bytes);
}

std::vector<nlohmann::json> page_state_values(std::string_view page) {
  std::vector<nlohmann::json> values;
  // The patterns run one after another over the whole page, so values are grouped by pattern and
  // follow page order only within a group.
  for (const RE2& pattern : page_state_patterns()) {
    for_each_match(pattern, page, [&](const MatchGroups& groups) {
      if (auto value = parse_json_text(platform::trim_white_space(groups[1].value_or("")))) {
        values.push_back(std::move(*value));
      }
    });
  }
  for_each_match(atob_pattern(), page, [&](const MatchGroups& groups) {
    if (auto value = decode_atob_payload(groups[1].value_or(""))) {
      values.push_back(std::move(*value));
    }
  });
  return values;
}

std::vector<MediaStream> script_streams(const CandidateList& list, std::string_view page_url) {
  return referer_streams(list, page_url, "script", "Script JSON");
}

}  // namespace vd::engine::extractors
