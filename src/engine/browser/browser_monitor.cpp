/*
 * Collects the media URLs that a probe page reports or an import brings, and keeps them in two
 * places: the store and the in-memory list. A page event arrives as text, is parsed, and goes to
 * report_capture, which filters it, adds it to both and leaves saving and announcing to the flush.
 * A listing filters and sorts the captures and writes the result back to the list.
 */
#include "engine/browser/browser_monitor.h"

#include <algorithm>

#include "app/logging.h"
#include "engine/browser/capture_score.h"
#include "engine/browser/probe_cookies.h"
#include "engine/browser/youtube_hosts.h"
#include "platform/ascii.h"

namespace vd::engine::browser {

namespace {

constexpr std::string_view kTarget = log::targets::kBrowser;

bool is_capture(std::string_view page_url, std::string_view media_url) {
  return is_media_capture_url(media_url) && media_url_differs_from_page(media_url, page_url);
}

// Compares the exact text, so two URLs that differ only in a query value are two entries.
bool lists(const std::vector<records::CapturedMedia>& entries, std::string_view media_url) {
  return std::ranges::any_of(entries,
                             [&](const records::CapturedMedia& entry) { return entry.media_url == media_url; });
}

void cut_to_limit(std::vector<records::CapturedMedia>& entries) {
  if (entries.size() > CapturedUrlStore::kMaxCaptures) {
    entries.resize(CapturedUrlStore::kMaxCaptures);
  }
}

// Searches the whole URLs, not just their hosts, so a mention in a query counts as well.
bool concerns_youtube(std::string_view page_url, std::string_view media_url) {
  return platform::ascii_lower(page_url).find(kYoutubeSite) != std::string::npos ||
         platform::ascii_lower(media_url).find(kYoutubeVideoCdn) != std::string::npos;
}

}  // namespace

// Members are built in the order of their declaration: `store` comes first, and the list and the
// flush read it because `opened` has been moved from by then.
BrowserMonitor::BrowserMonitor(std::shared_ptr<CapturedUrlStore> opened)
    : store(std::move(opened)),
      captured(std::make_shared<CaptureList>(store->list(CapturedUrlStore::kMaxCaptures))),
      probe_generation(std::make_shared<std::atomic<std::uint64_t>>(0)),
      generation_stop(std::make_shared<platform::Guarded<platform::CancelToken>>()),
      flush(std::make_shared<CaptureFlush>(store)),
      last_probe_url(std::make_shared<platform::Guarded<std::optional<std::string>>>()) {}

std::optional<records::CapturedMedia> BrowserMonitor::report_capture(const ProbeApp& app, std::string_view page_url,
                                                                     std::string_view media_url) {
  if (media_url.size() > kMaxReportedUrlBytes || page_url.size() > kMaxReportedUrlBytes ||
      !is_capture(page_url, media_url)) {
    return std::nullopt;
  }
  records::CapturedMedia entry{.page_url = std::string(page_url),
                               .media_url = std::string(media_url),
                               .captured_at = records::json::UtcTime::now()};
  store->add(page_url, media_url);
  {
    auto list = captured->lock();
    // A media URL already listed keeps its old entry, time and place; the new entry is still
    // announced by the flush and returned to the caller.
    if (!lists(*list, media_url)) {
      list->insert(list->begin(), entry);
      cut_to_limit(*list);
    }
  }
  flush->note(app, entry, concerns_youtube(page_url, media_url));
  return entry;
}

std::vector<records::CapturedMedia> BrowserMonitor::list_captures() {
  auto list = captured->lock();
  // The lock stays held from this copy until the sorted result is written back, so a report that
  // comes in between waits and is not overwritten.
  std::vector<records::CapturedMedia> result = list->empty() ? store->list(CapturedUrlStore::kMaxCaptures) : *list;
  std::erase_if(result, [](const records::CapturedMedia& entry) { return !is_capture(entry.page_url, entry.media_url); });
  sort_captures_by_priority(result);
  *list = result;
  return result;
}

app::Status BrowserMonitor::clear_captures() {
  captured->lock()->clear();
  return store->clear();
}

app::Status BrowserMonitor::merge_captures(std::span<const records::CapturedMedia> entries) {
  for (const auto& entry : entries) {
    if (!is_media_capture_url(entry.media_url)) {
      continue;
    }
    store->add(entry.page_url, entry.media_url);
  }
  // A failed write returns before the in-memory list is touched.
  if (auto saved = store->save_changes(); !saved) {
    return saved;
  }
  auto list = captured->lock();
  for (const auto& entry : entries) {
    if (is_media_capture_url(entry.media_url) && !lists(*list, entry.media_url)) {
      // Each entry goes to the front, so a batch ends up reversed: A then B gives B, A, then the
      // older entries. The cut below drops from the back.
      list->insert(list->begin(), entry);
    }
  }
  cut_to_limit(*list);
  return {};
}

void handle_media_captured(const ProbeApp& app, BrowserMonitor& monitor, std::string_view payload) {
  auto report = records::json::from_text<records::MediaCapturedPayload>(payload);
  if (!report) {
    // By the reader's message alone: the position moves with every payload's length.
    if (monitor.invalid_payloads.changed(report.error().message)) {
      log::warn(kTarget, "Invalid media-captured payload: {}", report.error().text());
    }
    return;
  }
  (void)monitor.report_capture(app, report->page_url, report->url);
}

}  // namespace vd::engine::browser
