/*
 * Tests how reported media streams pass through the browser monitor. A report that is accepted
 * enters the list in memory at once; a capture flush running on the runtime later saves it and
 * sends the capture-updated event. Tests therefore report first, call settle() to let the flush
 * finish, and then read the events and the stored file. Imports, listing and clearing work on the
 * same list and store, and some reports also start a cookie export that the fake view records.
 */
#include "engine/browser/browser_monitor.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fake_probe_view.h"
#include "records/json/json.h"
#include "support/log_capture.h"
#include "support/recording_sink.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace vd::engine::browser {
namespace {

using records::CapturedMedia;

class BrowserMonitorTest : public ::testing::Test {
 protected:
  // The store is opened under this folder, so the variable must be set before make_monitor() runs.
  BrowserMonitorTest() { env_.set("XDG_DATA_HOME", home_.path().string()); }

  [[nodiscard]] std::filesystem::path data_dir() const { return home_ / "RizuviDodizEdivededir"; }
  [[nodiscard]] std::filesystem::path store_file() const { return data_dir() / "captured.json"; }

  // Opens the store anew at each call, so a second monitor in the same test starts from what the
  // first one saved.
  std::unique_ptr<BrowserMonitor> make_monitor() {
    auto store = CapturedUrlStore::open();
    EXPECT_TRUE(store);
    return std::make_unique<BrowserMonitor>(*store);
  }

  [[nodiscard]] std::vector<CapturedMedia> stored() const {
    auto entries = records::json::from_text<std::vector<CapturedMedia>>(test::read_file(store_file()));
    // A missing or unreadable file reads as no entries, without a failure of its own, so callers
    // compare the content.
    return entries ? *entries : std::vector<CapturedMedia>{};
  }

  // Waits until the capture flush has sent `events` capture-updated events, then for every task it started.
  void settle(std::size_t events = 1) { settle(runtime_, events_, events); }
  static void settle(platform::Runtime& runtime, const vd::test::RecordingSink& sink, std::size_t events = 1) {
    // After 10 s the wait ends without failing; the test's own checks then show what is missing.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (sink.payloads("capture-updated").size() < events && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    runtime.shutdown();
  }

  vd::test::RecordingSink events_;
  platform::Runtime runtime_;
  test::FakeProbeView view_;
  // Holds references to the three members above, which have to be declared before it.
  const ProbeApp app_{events_, runtime_, view_};

 private:
  vd::test::TempDir home_;
  vd::test::ScopedEnv env_;
};

std::vector<std::string> media_urls(const std::vector<CapturedMedia>& entries) {
  std::vector<std::string> urls;
  for (const auto& entry : entries) {
    urls.push_back(entry.media_url);
  }
  return urls;
}

TEST_F(BrowserMonitorTest, AnAcceptedReportIsStoredListedAndAnnouncedInTheCompactForm) {
  auto monitor = make_monitor();
  const auto added =
      monitor->report_capture(app_, "https://site.example/watch?v=1", "https://cdn.example/hls/master.m3u8?token=a\"b");
  ASSERT_TRUE(added);
  const CapturedMedia& entry = *added;
  // Checked before settle(), so the entry cannot have come from the flush: report_capture itself
  // puts it in the list.
  EXPECT_EQ(*monitor->captured->lock(), std::vector<CapturedMedia>{entry}) << "listed at once";
  settle();
  EXPECT_EQ(entry.page_url, "https://site.example/watch?v=1");
  EXPECT_EQ(entry.media_url, "https://cdn.example/hls/master.m3u8?token=a\"b");

  // The quote in the token has to come out escaped as \" in the event. The doubled outer braces
  // are how fmt writes a single one.
  const std::string expected = fmt::format(
      R"({{"page_url":"https://site.example/watch?v=1","media_url":"https://cdn.example/hls/master.m3u8?token=a\"b","captured_at":"{}"}})",
      records::json::format_rfc3339(entry.captured_at));
  EXPECT_EQ(events_.events(), (std::vector<vd::test::RecordedEvent>{{"capture-updated", expected}}));
  EXPECT_EQ(media_urls(stored()), std::vector<std::string>{entry.media_url});
}

TEST_F(BrowserMonitorTest, ReportsThatAreNoCaptureChangeNothing) {
  struct Case {
    std::string page;
    std::string media;
    bool accepted;
  };
  // An .m3u8 in the query alone does not make a script a stream, and segments and blob addresses
  // are refused. The fourth address equals its page once the case of the host, the last slash and
  // the fragment are ignored. The last two also name their own page but are accepted, as they
  // point to mp4 media.
  const std::vector<Case> cases{
      {"https://site.example/", "https://site.example/app.js?x=.m3u8", false},
      {"https://site.example/", "https://cdn.example/seg-1.ts", false},
      {"https://site.example/", "blob:https://site.example/1234", false},
      {"https://site.example/watch", "https://SITE.example/watch/#t=3", false},
      {"https://site.example/watch?format=mp4", "https://site.example/watch?format=mp4", true},
      {"https://cdn.example/clip.mp4", "https://CDN.example/clip.mp4#t=1", true},
  };
  auto monitor = make_monitor();
  for (const auto& [page, media, accepted] : cases) {
    EXPECT_EQ(monitor->report_capture(app_, page, media).has_value(), accepted) << media;
  }
  settle();
  // The flush may cover several reports with one event, so the number is left open and only the
  // newest payload is checked.
  const auto payloads = events_.payloads("capture-updated");
  ASSERT_FALSE(payloads.empty());
  EXPECT_NE(payloads.back().find("https://CDN.example/clip.mp4#t=1"), std::string::npos) << "the latest report";
  // The newest report comes first, and the four refused ones have left no trace in the file.
  EXPECT_EQ(media_urls(stored()),
            (std::vector<std::string>{"https://CDN.example/clip.mp4#t=1", "https://site.example/watch?format=mp4"}));
}

TEST_F(BrowserMonitorTest, ASecondReportOfOneStreamIsAnnouncedAgainButKeptOnce) {
  auto monitor = make_monitor();
  const auto first = monitor->report_capture(app_, "https://a.example/", "https://cdn.example/v.mp4");
  const auto second = monitor->report_capture(app_, "https://b.example/", "https://cdn.example/v.mp4");
  ASSERT_TRUE(first && second);
  // The answer describes the new report with its own page, although the list goes on holding the
  // first page for this stream.
  EXPECT_EQ(second->page_url, "https://b.example/");
  settle();
  const auto payloads = events_.payloads("capture-updated");
  ASSERT_FALSE(payloads.empty());
  EXPECT_NE(payloads.back().find("https://b.example/"), std::string::npos);
  const auto listed = *monitor->captured->lock();
  ASSERT_EQ(listed.size(), 1U);
  // A media address is kept once and its first page wins, in memory as in the file.
  EXPECT_EQ(listed[0].page_url, "https://a.example/");
  ASSERT_EQ(stored().size(), 1U);
  EXPECT_EQ(stored()[0].page_url, "https://a.example/");
}

TEST_F(BrowserMonitorTest, YoutubeReportsStartACookieExport) {
  struct Case {
    std::string page;
    std::string media;
    bool exports;
  };
  // Either the page or the media host can start an export, whatever its letter case. In the last
  // row the page matches but the segment is refused, and a refused report starts nothing.
  const std::vector<Case> cases{
      {"https://www.YouTube.com/watch?v=x", "https://cdn.example/a.m3u8", true},
      {"https://other.example/", "https://rr1.GoogleVideo.com/videoplayback?mime=video", true},
      {"https://other.example/", "https://cdn.example/b.m3u8", false},
      {"https://www.youtube.com/watch?v=x", "https://cdn.example/seg.ts", false},
  };
  for (const auto& [page, media, exports] : cases) {
    // Each case has its own sink, runtime and view, so a read seen below belongs to this case.
    // settle() also shuts a runtime down.
    vd::test::RecordingSink events;
    platform::Runtime runtime;
    test::FakeProbeView view;
    const ProbeApp app{events, runtime, view};
    auto monitor = make_monitor();
    const bool accepted = monitor->report_capture(app, page, media).has_value();
    // A refused report sends no event. Waiting for 0 events skips the polling and goes straight to
    // the shutdown.
    settle(runtime, events, accepted ? 1 : 0);
    EXPECT_EQ(!view.reads().empty(), exports) << page << " " << media;
  }
}

TEST_F(BrowserMonitorTest, AFailingSaveIsLoggedOnceAndTheCapturesStillCount) {
  auto monitor = make_monitor();
  // The store was opened while its path was usable. Only now does a folder with content take the
  // place of the file, so that opening works and each later save fails.
  std::filesystem::remove(store_file());
  std::filesystem::create_directories(store_file() / "kept");
  const vd::test::LogCapture log;
  for (int n = 0; n < 3; ++n) {
    ASSERT_TRUE(monitor->report_capture(app_, "https://a.example/", fmt::format("https://cdn.example/{}.mp4", n)));
    // The pause spreads the three reports over separate saves. Three failures with one log line
    // show that repeats are suppressed; reports in quick succession could have shared a single
    // save.
    std::this_thread::sleep_for(CaptureFlush::kInterval);  // one save each
  }
  settle();
  EXPECT_EQ(monitor->captured->lock()->size(), 3U);
  EXPECT_FALSE(events_.events().empty());
  const auto lines = log.lines_of("video_downloader_lib::engine::browser");
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_TRUE(lines[0].starts_with("[WARN] Saving captured streams failed: IO error: ")) << lines[0];
}

TEST_F(BrowserMonitorTest, ListingLeavesOutEditedEntriesRanksTheRestAndReadsTheStoreWhenEmpty) {
  // The times fall from 3 to 0, so the expected order cannot come from them: the 1080 video is
  // older than the low playlist and still ranks first. The HTML page and the entry that equals its
  // own page are left out.
  const std::vector<CapturedMedia> file{
      {.page_url = "https://site.example/", .media_url = "https://cdn.example/low/index.m3u8", .captured_at = {.seconds = 3}},
      {.page_url = "https://site.example/", .media_url = "https://cdn.example/page.html", .captured_at = {.seconds = 2}},
      {.page_url = "https://site.example/", .media_url = "https://cdn.example/1080/video.mp4", .captured_at = {.seconds = 1}},
      {.page_url = "https://cdn.example/x", .media_url = "https://cdn.example/x/", .captured_at = {.seconds = 0}},
  };
  // Written before the monitor is made, since a monitor takes its list from the store when it
  // starts.
  vd::test::write_file(store_file(), *records::json::to_pretty(file));
  auto monitor = make_monitor();
  EXPECT_EQ(monitor->captured->lock()->size(), 4U) << "the list starts as the stored entries";

  const auto listed = monitor->list_captures();
  EXPECT_EQ(media_urls(listed),
            (std::vector<std::string>{"https://cdn.example/1080/video.mp4", "https://cdn.example/low/index.m3u8"}));
  // Listing also replaces the list in memory with the filtered and ranked one, while the file
  // keeps its four entries.
  EXPECT_EQ(*monitor->captured->lock(), listed);
  EXPECT_EQ(stored(), file) << "the file keeps what the listing leaves out";

  monitor->captured->lock()->clear();
  EXPECT_EQ(monitor->list_captures(), listed) << "an empty list reads the store again";
}

TEST_F(BrowserMonitorTest, ClearingEmptiesTheListAndTheFile) {
  auto monitor = make_monitor();
  ASSERT_TRUE(monitor->report_capture(app_, "https://a.example/", "https://cdn.example/v.mp4"));
  // There is no settle() before this, so the flush of the report may still be pending; the cleared
  // entry must not return to the file.
  ASSERT_TRUE(monitor->clear_captures());
  EXPECT_TRUE(monitor->list_captures().empty());
  EXPECT_EQ(vd::test::read_file(store_file()), "[]");
}

TEST_F(BrowserMonitorTest, MergingPutsTheLastImportFirstKeepsItsTimeAndSendsNoEvent) {
  auto monitor = make_monitor();
  ASSERT_TRUE(monitor->report_capture(app_, "https://a.example/", "https://cdn.example/v0.mp4"));

  std::vector<CapturedMedia> imported;
  for (int n = 1; n <= 300; ++n) {
    // The times run from 1 to 300, so each entry can be told apart by its time as well as its
    // address.
    imported.push_back({.page_url = "https://import.example/",
                        .media_url = fmt::format("https://cdn.example/v{}.mp4", n),
                        .captured_at = {.seconds = n}});
  }
  // Not a media address, so the merge has to skip it without failing.
  imported.push_back({.page_url = "https://import.example/", .media_url = "https://cdn.example/page.php", .captured_at = {}});
  ASSERT_TRUE(monitor->merge_captures(imported));
  settle();

  const auto list = *monitor->captured->lock();
  // The list holds at most 200 entries. Each import goes to the front, so v300 is first, v101 at
  // index 100 of the import is last, and v1 to v100 have dropped out together with the reported
  // v0.
  ASSERT_EQ(list.size(), 200U);
  EXPECT_EQ(list[0], imported[299]);
  EXPECT_EQ(list[199], imported[100]);
  const auto file = stored();
  ASSERT_EQ(file.size(), 200U);
  EXPECT_EQ(file[0].media_url, "https://cdn.example/v300.mp4");
  EXPECT_NE(file[0].captured_at, imported[299].captured_at) << "the store stamps its own time";
  // The one event belongs to the report at the start; the merge itself stays silent.
  EXPECT_EQ(events_.payloads("capture-updated").size(), 1U);

  auto fresh = make_monitor();
  // v0 was pushed out above, so this report adds it again. The runtime is already shut down, but
  // the list is changed without it.
  ASSERT_TRUE(fresh->report_capture(app_, "https://a.example/", "https://cdn.example/v0.mp4"));
  const auto kept = *fresh->captured->lock();
  // The same media under another page: the merge must neither replace the entry nor move it.
  const CapturedMedia again{.page_url = "https://elsewhere.example/", .media_url = "https://cdn.example/v0.mp4", .captured_at = {}};
  ASSERT_TRUE(fresh->merge_captures(std::vector<CapturedMedia>{again}));
  EXPECT_EQ(*fresh->captured->lock(), kept) << "a listed media URL keeps its entry";
}

TEST_F(BrowserMonitorTest, AMergeStopsAtTheFirstStoreFailureWithoutTouchingTheList) {
  auto monitor = make_monitor();
  std::filesystem::remove(store_file());
  std::filesystem::create_directories(store_file() / "kept");
  const std::vector<CapturedMedia> imported{
      {.page_url = "https://i.example/", .media_url = "https://cdn.example/a.mp4", .captured_at = {}}};
  EXPECT_FALSE(monitor->merge_captures(imported));
  // The store is written before the list, so a failed write leaves both without the import.
  EXPECT_TRUE(monitor->captured->lock()->empty());
}

TEST_F(BrowserMonitorTest, PageEventsAreAddedAndBadPayloadsAreLoggedOncePerChange) {
  auto monitor = make_monitor();
  const vd::test::LogCapture log;
  handle_media_captured(app_, *monitor, R"({"url":"https://cdn.example/a.m3u8","pageUrl":"https://site.example/"})");
  for (int copy = 0; copy < 3; ++copy) {
    // The same fault at another position each time.
    handle_media_captured(app_, *monitor, fmt::format(R"({{"url":"https://cdn.example/b{}.m3u8"}})", std::string(copy, 'x')));
  }
  handle_media_captured(app_, *monitor, "not json");
  handle_media_captured(app_, *monitor, "not json");
  settle();

  EXPECT_EQ(media_urls(*monitor->captured->lock()), std::vector<std::string>{"https://cdn.example/a.m3u8"});
  EXPECT_EQ(events_.payloads("capture-updated").size(), 1U);
  const auto lines = log.lines_of("video_downloader_lib::engine::browser");
  // Six events give two lines: one for the missing field and one for the text that is not JSON.
  ASSERT_EQ(lines.size(), 2U);
  // The column is that of the closing brace: 8 characters up to the address, 26 for the address,
  // then the quote and the brace make 36. It belongs to the first copy, the one without an extra
  // letter.
  EXPECT_EQ(lines[0], "[WARN] Invalid media-captured payload: missing field `pageUrl` at line 1 column 36");
  EXPECT_TRUE(lines[1].starts_with("[WARN] Invalid media-captured payload: ")) << lines[1];
}

TEST_F(BrowserMonitorTest, AFloodOfReportsCostsOneTaskAndKeepsEachStreamOnce) {
  auto monitor = make_monitor();
  // YouTube streams, so every report asks for a cookie export too.
  view_.set_read_delay(std::chrono::milliseconds(20));
  std::vector<std::thread> pages;
  std::atomic<std::size_t> most_threads{0};
  for (int copy = 0; copy < 4; ++copy) {
    pages.emplace_back([&, copy] {
      for (int n = 0; n < 120; ++n) {
        // The media address depends on `n` alone and only the page on `copy`, so 480 reports from
        // four threads name just 120 streams.
        handle_media_captured(app_, *monitor,
                              fmt::format(R"({{"url":"https://rr{}.googlevideo.com/{}/index.m3u8","pageUrl":"https://www.youtube.com/{}"}})",
                                          n % 3, n, copy));
        most_threads = std::max(most_threads.load(), runtime_.thread_count());
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
  }
  for (auto& page : pages) {
    page.join();
  }
  settle();
  EXPECT_LE(most_threads.load(), 3U) << "the flush, one export running and one waiting";
  // The reports come far faster than the flush interval, so the events must follow the interval
  // and not the number of reports.
  EXPECT_LE(events_.payloads("capture-updated").size(), 10U) << "about one event an interval";
  std::size_t exports = 0;
  for (const auto& read : view_.reads()) {
    // A read of "*" is counted as one export; other reads of the view are left out of the count.
    exports += read == "*" ? 1 : 0;
  }
  EXPECT_GE(exports, 1U);
  EXPECT_LE(exports, 10U);
  const auto list = *monitor->captured->lock();
  EXPECT_EQ(list.size(), 120U);
  std::set<std::string> unique;
  for (const auto& entry : list) {
    unique.insert(entry.media_url);
  }
  // The list and the set of its addresses are both 120 long, so no stream is held twice. That is
  // below the limit of 200, so none was dropped either.
  EXPECT_EQ(unique.size(), 120U);
  EXPECT_EQ(stored().size(), 120U);
}

}  // namespace
}  // namespace vd::engine::browser
