#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/extractors/candidate_list.h"
#include "engine/intelligence/extractor.h"

namespace vd::engine::extractors {

// "script-json": media URLs in the player state that pages assign to globals in inline scripts, or hand to
// atob as Base64, plus the captured media URLs.
class ScriptJsonExtractor final : public intelligence::Extractor {
 public:
  [[nodiscard]] std::string_view name() const override { return "script-json"; }
  [[nodiscard]] std::uint8_t priority() const override { return 85; }
  [[nodiscard]] bool can_handle(std::string_view url, const intelligence::ExtractContext& context) const override;
  [[nodiscard]] app::Result<intelligence::ResolvedMedia> extract(std::string_view url,
                                                                 const intelligence::ExtractContext& context,
                                                                 const platform::CancelToken& cancel) const override;
};

// An http(s) text naming a media file, a manifest, a "/play/" path or a video mime type.
[[nodiscard]] bool is_script_media_url(std::string_view text);

// Adds every string of `value` that passes is_script_media_url, in document order (object members by key).
void collect_json_strings(const nlohmann::json& value, CandidateList& list);

// The JSON behind an atob argument: strict Base64 of UTF-8 JSON text; none when any step fails.
[[nodiscard]] std::optional<nlohmann::json> decode_atob_payload(std::string_view text);

// The JSON values of the page's state scripts, then those of its atob arguments, in page order. Texts that do
// not parse are passed over.
[[nodiscard]] std::vector<nlohmann::json> page_state_values(std::string_view page);

[[nodiscard]] std::vector<intelligence::MediaStream> script_streams(const CandidateList& list,
                                                                    std::string_view page_url);

}  // namespace vd::engine::extractors
