/*
 * Builds a fresh set of extractors, each owned by the returned vector. The order of the push_back
 * calls is the order the caller receives them in, so moving a line changes that sequence: direct
 * media comes first, HTML scraping last.
 */
#include "engine/extractors/analysis_extractors.h"

#include "engine/extractors/direct_media_extractor.h"
#include "engine/extractors/html_scrape_extractor.h"
#include "engine/extractors/json_ld_extractor.h"
#include "engine/extractors/script_json_extractor.h"
#include "engine/extractors/ytdlp_extractor.h"

namespace vd::engine::extractors {

std::vector<std::unique_ptr<intelligence::Extractor>> analysis_extractors() {
  std::vector<std::unique_ptr<intelligence::Extractor>> extractors;
  extractors.push_back(std::make_unique<DirectMediaExtractor>());
  extractors.push_back(std::make_unique<ScriptJsonExtractor>());
  extractors.push_back(std::make_unique<JsonLdExtractor>());
  extractors.push_back(std::make_unique<YtDlpExtractor>());
  extractors.push_back(std::make_unique<HtmlScrapeExtractor>());
  return extractors;
}

}  // namespace vd::engine::extractors
