/*
 * Runs a bundle import and export against the real browser monitor instead of the in-memory list.
 * The fixture opens the capture store, builds the monitor on it and points the shared states at a
 * view of that monitor, so both directions pass through the same captures.
 */
#include "service/sync/monitor_capture_list.h"

#include <string>

#include <gtest/gtest.h>

#include "service/sync/bundle_transfer.h"
#include "sync_fixture.h"

namespace vd::service::sync {
namespace {

using test_support::sample_bundle;
using test_support::sample_capture;

// Bundles against the real monitor and its captured.json in the data folder.
class MonitorCaptures : public test_support::SyncTest {
 protected:
  MonitorCaptures() {
    // The base fixture has already pointed XDG_DATA_HOME at a temporary folder.
    auto store = engine::browser::CapturedUrlStore::open();
    EXPECT_TRUE(store) << store.error().debug();
    monitor = std::make_unique<engine::browser::BrowserMonitor>(*store);
    view = std::make_unique<MonitorCaptureList>(*monitor);
    states.captures = view.get();
  }

  std::unique_ptr<engine::browser::BrowserMonitor> monitor;
  // Declared after the monitor it is built from, so it is destroyed first.
  std::unique_ptr<MonitorCaptureList> view;
};

TEST_F(MonitorCaptures, ImportStoresMediaCapturesAndExportCarriesThem) {
  auto bundle = sample_bundle();
  // Three captures go in and one is kept: the about page is no media stream, and the third repeats
  // the first.
  bundle.captured = {sample_capture("https://cdn.site.test/v/master.m3u8"), sample_capture("https://site.test/about"),
                     sample_capture("https://cdn.site.test/v/master.m3u8")};
  const auto path = (data / "in.json").string();
  ASSERT_TRUE(write_sync_bundle(bundle, path));
  ASSERT_TRUE(import_sync_bundle(states, path, SyncMode::Merge));

  const auto listed = monitor->list_captures();
  ASSERT_EQ(listed.size(), 1U);
  EXPECT_EQ(listed[0].media_url, "https://cdn.site.test/v/master.m3u8");
  EXPECT_EQ(monitor->store->list(10).size(), 1U);

  const auto exported = export_sync_bundle(states, (data / "out.json").string());
  ASSERT_TRUE(exported) << exported.error().debug();
  const auto back = read_sync_bundle(*exported);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->captured.size(), 1U);
  EXPECT_EQ(back->captured[0].media_url, "https://cdn.site.test/v/master.m3u8");
}

}  // namespace
}  // namespace vd::service::sync
