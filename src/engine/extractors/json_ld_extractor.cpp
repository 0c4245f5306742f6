/*
 * Collects direct media URLs from a page's JSON-LD script blocks and offers them as streams. Each
 * block is parsed by itself and its strings are walked into one shared list, which removes
 * duplicates across blocks. Captured URLs join the list last, and an empty list is an error.
 */
#include "engine/extractors/json_ld_extractor.h"

#include <re2/re2.h>

#include "engine/extractors/json_walk.h"
#include "engine/extractors/page_result.h"
#include "engine/extractors/pattern_walk.h"
#include "engine/intelligence/page_fetch.h"
#include "engine/ytdlp/sites.h"
#include "platform/white_space.h"

namespace vd::engine::extractors {

namespace {

using intelligence::ExtractContext;
using intelligence::MediaStream;
using intelligence::ResolvedMedia;

bool is_media(std::string_view text) { return ytdlp::is_direct_media_url(text); }

}  // namespace

bool JsonLdExtractor::can_handle(std::string_view url, const ExtractContext&) const {
  return intelligence::is_http_url(url);
}

app::Result<ResolvedMedia> JsonLdExtractor::extract(std::string_view url, const ExtractContext& context,
                                                    const platform::CancelToken& cancel) const {
  const auto page = intelligence::fetch_page(url, context, cancel);
  if (!page) {
    return app::fail(page.error());
  }
  CandidateList list;
  collect_jsonld_page(*page, list);
  for (const auto& captured : context.captured_urls) {
    // Captured URLs have not been through the filter that the JSON walk applies, so they are
    // tested here.
    if (is_media(captured)) {
      list.add(captured);
    }
  }
  if (list.empty()) {
    return app::fail(app::AppError::other("No media in JSON-LD"));
  }
  return page_result(url, *page, std::string(name()), jsonld_streams(list, url), cancel);
}

void collect_jsonld_media_urls(const nlohmann::json& value, CandidateList& list) {
  collect_json_strings_where(value, is_media, list);
}

void collect_jsonld_page(std::string_view page, CandidateList& list) {
  // The flags ignore case and let "." cross line breaks, since blocks usually span lines. The lazy
  // group ends at the first closing tag, so two blocks are not merged into one match.
  static const RE2 block(R"re((?is)<script[^>]+type=["']application/ld\+json["'][^>]*>(.*?)</script>)re",
                         quiet_pattern_options());
  for_each_match(block, page, [&](const MatchGroups& groups) {
    // A block that does not parse is skipped and the later ones are still read.
    if (const auto value = parse_json_text(platform::trim_white_space(groups[1].value_or("")))) {
      collect_jsonld_media_urls(*value, list);
    }
  });
}

std::vector<MediaStream> jsonld_streams(const CandidateList& list, std::string_view page_url) {
  return referer_streams(list, page_url, "jsonld", "JSON-LD");
}

}  // namespace vd::engine::extractors
