/*
 * Resolves a URL by trying extractors one at a time until one gives a usable result. The engine
 * keeps its extractors sorted by priority; each analysis filters them by URL, may reorder them for
 * the site or for captured media, and then runs them with a context of its own. Failures are
 * collected as text and reported together only when nothing succeeds. The cancel token is checked
 * around every attempt, and resolve_with_timeout adds a deadline to it. The shared list is not
 * changed after construction.
 */
#include "engine/intelligence/intelligence_engine.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "app/logging.h"
#include "app/user_message.h"
#include "engine/extractors/analysis_extractors.h"
#include "engine/intelligence/site_lists.h"
#include "engine/ytdlp/sites.h"
#include "platform/white_space.h"

namespace vd::engine::intelligence {

namespace {

using records::Platform;
constexpr auto kTarget = log::targets::kIntelligence;

// For these platforms an analysis is refused at once unless cookies are configured or captured
// media is at hand.
constexpr std::array kCookiePlatforms = {Platform::Bilibili, Platform::Douyin,   Platform::Youku,
                                         Platform::Ixigua,   Platform::Kuaishou, Platform::Tencent};

// A name missing from the order gets the rank N, one past the last entry. With five names
// "json-ld" may rank 4, and an unlisted extractor ranks 5 and sorts behind it.
template <std::size_t N>
int rank_of(std::string_view name, const std::array<std::string_view, N>& order) {
  const auto found = std::ranges::find(order, name);
  return static_cast<int>(found - order.begin());
}

constexpr std::array<std::string_view, 5> kGenericSiteOrder = {"direct-media", "yt-dlp-plugin", "html-scrape",
                                                               "script-json", "json-ld"};
// Puts yt-dlp last, although its priority of 90 would place it ahead of "script-json" with 85.
constexpr std::array<std::string_view, 5> kPageFirstOrder = {"direct-media", "html-scrape", "script-json",
                                                             "json-ld", "yt-dlp-plugin"};

// A cookies file counts only if it exists now, and a browser name only if it is not blank. The
// error code keeps a failing file check from throwing; it then counts as no file.
bool cookies_configured(const app::AppConfig& settings) {
  std::error_code error;
  const bool file = settings.cookies_file && !settings.cookies_file->empty() &&
                    std::filesystem::exists(*settings.cookies_file, error);
  const bool browser =
      settings.cookies_from_browser && !platform::trim_white_space(*settings.cookies_from_browser).empty();
  return file || browser;
}

// The cookie message for sites that serve nothing without a sign-in, or none when the analysis may go on.
std::optional<app::AppError> cookie_precheck(Platform platform, const app::AppConfig& settings,
                                             bool captured_media) {
  // Any one of the three conditions lets the analysis go on: a platform outside the list, captured
  // media, or configured cookies.
  if (std::ranges::find(kCookiePlatforms, platform) == kCookiePlatforms.end() || captured_media ||
      cookies_configured(settings)) {
    return std::nullopt;
  }
  return app::AppError::yt_dlp(fmt::format(
      "{} requires cookies. Set cookies.txt (or browser cookies) in Settings, then retry. Or open the page in "
      "Browser Probe, play the video, and download a captured link.",
      records::display_name(platform)));
}

// Captured media takes precedence over the kind of site. A known platform that is not a generic
// video site matches no branch and keeps the priority order. The sorts are stable, so names of
// equal rank also stay in priority order.
void order_candidates(std::vector<const Extractor*>& candidates, std::string_view url, Platform platform,
                      bool captured_media) {
  // Adapts a comparison of names to one of extractors. The inner lambda copies the function
  // pointer, so it stays valid after `by` returns.
  const auto by = [](bool (*order)(std::string_view, std::string_view)) {
    return [order](const Extractor* a, const Extractor* b) { return order(a->name(), b->name()); };
  };
  if (captured_media) {
    std::ranges::stable_sort(candidates, by(extractor_order_page_first));
  } else if (is_generic_video_site(url)) {
    std::ranges::stable_sort(candidates, by(extractor_order_generic_site));
  } else if (platform == Platform::Other) {
    std::ranges::stable_sort(candidates, by(extractor_order_page_first));
  }
}

// A result is usable when yt-dlp will fetch it or when one of its streams is a media URL we can fetch.
bool acceptable(const ResolvedMedia& media) {
  // Streams of the yt-dlp extractor have no URL, so they can pass only through the strategy. For
  // the other strategies one direct URL is enough, even if the remaining streams have none.
  return media.strategy == records::DownloadStrategy::YtDlp ||
         std::ranges::any_of(media.streams, [](const MediaStream& s) { return ytdlp::is_direct_media_url(s.url); });
}

}  // namespace

IntelligenceEngine::IntelligenceEngine(std::vector<std::unique_ptr<Extractor>> extractors)
    : extractors_(std::move(extractors)) {
  // Highest priority first; equal priorities keep the order in which they were passed in. This is
  // the base order that the later stable sorts build on.
  std::ranges::stable_sort(extractors_, [](const auto& a, const auto& b) { return a->priority() > b->priority(); });
}

IntelligenceEngine make_intelligence_engine() { return IntelligenceEngine(extractors::analysis_extractors()); }

app::Result<ResolvedMedia> IntelligenceEngine::resolve(std::string_view raw_url,
                                                       const std::vector<std::string>& captured_urls,
                                                       const app::AppConfig& settings,
                                                       const platform::CancelToken& cancel,
                                                       probe::ProbeOwner owner) const {
  const std::string url(platform::trim_white_space(raw_url));
  ExtractContext context = build_extract_context(settings);
  context.captured_urls = captured_urls;
  context.probe_owner = owner;
  const Platform platform = ytdlp::detect_platform(url);
  // Decided by the direct-media test, so captures that are not media leave both the cookie check
  // and the order of extractors as they were.
  const bool captured_media = std::ranges::any_of(captured_urls, ytdlp::is_direct_media_url);

  // Comes before the extractors are asked, so a refused analysis starts no transfer and no probe.
  if (auto refusal = cookie_precheck(platform, settings, captured_media)) {
    return app::fail(std::move(*refusal));
  }
  // The pointers are borrowed from extractors_ and stay valid as long as the engine does.
  std::vector<const Extractor*> candidates = candidate_extractors(extractors_, url, context);
  order_candidates(candidates, url, platform, captured_media);
  if (candidates.empty()) {
    return app::fail(app::AppError::other("No extractor available for this URL"));
  }

  std::vector<std::string> outcomes;
  for (const Extractor* extractor : candidates) {
    // Leaving the loop leads to the error at the end, which then holds only the outcomes gathered
    // so far.
    if (cancel.is_cancelled()) {
      break;
    }
    log::info(kTarget, "IntelligenceEngine: trying extractor '{}' for {}", extractor->name(), url);
    auto result = extractor->extract(url, context, cancel);
    // What an extractor decided after the trip (a tool's answer cut short, say) is not to be trusted.
    if (cancel.is_cancelled()) {
      break;
    }
    if (!result) {
      const std::string text = result.error().display();
      log::warn(kTarget, "Extractor '{}' failed: {}", extractor->name(), text);
      outcomes.push_back(fmt::format("{}: {}", extractor->name(), text));
    } else if (result->streams.empty()) {
      // Tested before acceptable, which would let an empty list through whenever the strategy is
      // YtDlp.
      outcomes.push_back(fmt::format("{}: empty result", extractor->name()));
    } else if (acceptable(*result)) {
      log::info(kTarget, "IntelligenceEngine: resolved via '{}' (strategy={}, streams={})", result->resolver,
                records::debug_name(result->strategy), result->streams.size());
      // The first acceptable result wins; extractors later in the order are not run, and earlier
      // failures are dropped.
      return std::move(*result);
    } else {
      log::warn(kTarget, "Extractor '{}' returned unusable streams, continuing", extractor->name());
      outcomes.push_back(fmt::format("{}: no downloadable media URL", extractor->name()));
    }
  }
  // The message has one line per failed attempt, in the order tried, and is reworded for the user
  // as a whole.
  return app::fail(app::AppError::other(app::friendly_error_message(fmt::format("{}", fmt::join(outcomes, "\n")))));
}

app::Result<ResolvedMedia> resolve_with_timeout(const IntelligenceEngine& engine, std::string_view url,
                                                const std::vector<std::string>& captured_urls,
                                                const app::AppConfig& settings, const platform::CancelToken& cancel,
                                                std::chrono::milliseconds limit, probe::ProbeOwner owner) {
  // The limit is counted from this call, so it covers all extractors together and not each one
  // separately.
  const platform::CancelToken timed = cancel.with_deadline(platform::CancelToken::Clock::now() + limit);
  auto result = engine.resolve(url, captured_urls, settings, timed, owner);
  // Late is late, success or not.
  if (timed.deadline_passed()) {
    return app::fail(app::AppError::other("Probe timed out after 50s (site too slow, blocked, or needs cookies)"));
  }
  return result;
}

// Keeps the order of the input, so candidates start out sorted by priority when the engine passes
// its own list.
std::vector<const Extractor*> candidate_extractors(const std::vector<std::unique_ptr<Extractor>>& extractors,
                                                   std::string_view url, const ExtractContext& context) {
  std::vector<const Extractor*> candidates;
  for (const auto& extractor : extractors) {
    if (extractor->can_handle(url, context)) {
      candidates.push_back(extractor.get());
    }
  }
  return candidates;
}

// A strict comparison, as the sort requires: two unlisted names have equal ranks, so neither goes
// before the other.
bool extractor_order_generic_site(std::string_view a, std::string_view b) {
  return rank_of(a, kGenericSiteOrder) < rank_of(b, kGenericSiteOrder);
}

bool extractor_order_page_first(std::string_view a, std::string_view b) {
  return rank_of(a, kPageFirstOrder) < rank_of(b, kPageFirstOrder);
}

}  // namespace vd::engine::intelligence
