#pragma once

#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/extractors/candidate_list.h"
#include "engine/intelligence/extractor.h"

namespace vd::engine::extractors {

// "json-ld": media URLs in the page's structured data (script elements of type application/ld+json), plus the
// captured media URLs.
class JsonLdExtractor final : public intelligence::Extractor {
 public:
  [[nodiscard]] std::string_view name() const override { return "json-ld"; }
  [[nodiscard]] std::uint8_t priority() const override { return 82; }
  [[nodiscard]] bool can_handle(std::string_view url, const intelligence::ExtractContext& context) const override;
  [[nodiscard]] app::Result<intelligence::ResolvedMedia> extract(std::string_view url,
                                                                 const intelligence::ExtractContext& context,
                                                                 const platform::CancelToken& cancel) const override;
};

// Adds every string of `value` that is a direct media URL, in document order (object members by key).
void collect_jsonld_media_urls(const nlohmann::json& value, CandidateList& list);

// Walks every ld+json block of the page that parses, in page order.
void collect_jsonld_page(std::string_view page, CandidateList& list);

[[nodiscard]] std::vector<intelligence::MediaStream> jsonld_streams(const CandidateList& list,
                                                                    std::string_view page_url);

}  // namespace vd::engine::extractors
