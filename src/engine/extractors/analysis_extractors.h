#pragma once

#include <memory>
#include <vector>

#include "engine/intelligence/extractor.h"

namespace vd::engine::extractors {

// One instance of each extractor of the analyser: direct-media, script-json, json-ld, yt-dlp-plugin, html-scrape,
// in the analyser's creation order.
[[nodiscard]] std::vector<std::unique_ptr<intelligence::Extractor>> analysis_extractors();

}  // namespace vd::engine::extractors
