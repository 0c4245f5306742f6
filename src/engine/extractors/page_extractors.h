#pragma once

#include <memory>
#include <vector>

#include "engine/intelligence/extractor.h"

namespace vd::engine::extractors {

// One instance of each extractor that reads pages or media URLs itself: direct-media, script-json, json-ld,
// html-scrape, in the analyser's creation order.
[[nodiscard]] std::vector<std::unique_ptr<intelligence::Extractor>> page_extractors();

}  // namespace vd::engine::extractors
