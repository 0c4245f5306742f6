#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/extractors/candidate_list.h"
#include "engine/intelligence/extractor.h"

namespace vd::engine::extractors {

// "html-scrape": media URLs anywhere in the page text (bare URLs, player-data keys, source and video tags,
// site-relative paths resolved against the page), ranked, plus the captured media URLs.
class HtmlScrapeExtractor final : public intelligence::Extractor {
 public:
  [[nodiscard]] std::string_view name() const override { return "html-scrape"; }
  [[nodiscard]] std::uint8_t priority() const override { return 80; }
  [[nodiscard]] bool can_handle(std::string_view url, const intelligence::ExtractContext& context) const override;
  [[nodiscard]] app::Result<intelligence::ResolvedMedia> extract(std::string_view url,
                                                                 const intelligence::ExtractContext& context,
                                                                 const platform::CancelToken& cancel) const override;
};

// The ranked page candidates followed by the captured URLs not among them, as found in `body`.
[[nodiscard]] CandidateList html_media_candidates(std::string_view body, std::string_view page_url,
                                                  const std::vector<std::string>& captured_urls);

// One stream "html-{i}" per candidate, protocol and ext by the URL, the page URL as Referer.
[[nodiscard]] std::vector<intelligence::MediaStream> html_streams(const CandidateList& list,
                                                                  std::string_view page_url);

// The title from the entity-decoded body, decoded once more (so "&amp;amp;" reads "&"); none when it has none.
[[nodiscard]] std::optional<std::string> html_title(std::string_view body);

}  // namespace vd::engine::extractors
