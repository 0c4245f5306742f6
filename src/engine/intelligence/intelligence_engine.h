#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/config.h"
#include "app/error.h"
#include "engine/intelligence/extract_context.h"
#include "engine/intelligence/extractor.h"
#include "engine/intelligence/resolved_media.h"
#include "platform/cancel_token.h"

namespace vd::engine::intelligence {

// The page analyser: turns one validated URL into one ResolvedMedia by trying its extractors, one after
// another, in an order chosen from the URL, the captured media and the platform. Made per analysis and
// stateless between calls; `resolve` may run on any thread and holds no lock.
class IntelligenceEngine {
 public:
  // An engine over the given extractors, ordered by priority, highest first (equal priorities keep the given
  // order).
  explicit IntelligenceEngine(std::vector<std::unique_ptr<Extractor>> extractors);

  [[nodiscard]] const std::vector<std::unique_ptr<Extractor>>& extractors() const { return extractors_; }

  // Runs the analysis to its end. Sites that need cookies fail at once (YtDlp) when no cookie setting and no
  // captured media are there; otherwise the first acceptable extractor result wins and, when none is, the
  // failures of all candidates become one user sentence (Other). The running extractor sees the token; once it
  // has tripped, the extractor's outcome is dropped (even a success) and no further extractor starts.
  // `owner` goes to the yt-dlp probe (probe_owner.h).
  [[nodiscard]] app::Result<ResolvedMedia> resolve(std::string_view url, const std::vector<std::string>& captured_urls,
                                                   const app::AppConfig& settings,
                                                   const platform::CancelToken& cancel = {},
                                                   probe::ProbeOwner owner = probe::ProbeOwner::Page) const;

 private:
  std::vector<std::unique_ptr<Extractor>> extractors_;
};

// The engine of every probe and download attempt: one instance of each extractor of the application.
[[nodiscard]] IntelligenceEngine make_intelligence_engine();

inline constexpr std::chrono::seconds kAnalysisTimeLimit{50};

// `resolve` under a deadline on its token (a child of `cancel`): when the deadline passes, the running
// extractor's transfers abort and its child processes are killed, and the call returns Other "Probe timed out
// after 50s (site too slow, blocked, or needs cookies)", also when an extractor succeeded after the deadline.
[[nodiscard]] app::Result<ResolvedMedia> resolve_with_timeout(
    const IntelligenceEngine& engine, std::string_view url, const std::vector<std::string>& captured_urls,
    const app::AppConfig& settings, const platform::CancelToken& cancel = {},
    std::chrono::milliseconds limit = kAnalysisTimeLimit, probe::ProbeOwner owner = probe::ProbeOwner::Page);

// The extractors whose can_handle is true, in list order.
[[nodiscard]] std::vector<const Extractor*> candidate_extractors(
    const std::vector<std::unique_ptr<Extractor>>& extractors, std::string_view url, const ExtractContext& context);

// Strict orders on extractor names: yt-dlp early for generic video sites, the page readers first for unknown
// sites and captured media. Names they do not know rank last.
[[nodiscard]] bool extractor_order_generic_site(std::string_view a, std::string_view b);
[[nodiscard]] bool extractor_order_page_first(std::string_view a, std::string_view b);

}  // namespace vd::engine::intelligence
