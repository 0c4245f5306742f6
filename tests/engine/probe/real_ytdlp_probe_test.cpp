#include <algorithm>

#include <gtest/gtest.h>

#include "engine/extractors/ytdlp_extractor.h"
#include "engine/probe/probe_session.h"
#include "engine/probe/ytdlp_video_probe.h"
#include "platform/folders.h"
#include "support/loopback_server.h"
#include "support/media_fixtures.h"
#include "support/temp_dir.h"

namespace vd::engine::probe {
namespace {

namespace fs = std::filesystem;
using intelligence::FormatInfo;

// Debian's yt-dlp (found on the search path: the portable folder has no tools) probes media that ffmpeg made,
// served on loopback, through the very argument list the probe builds.
class RealYtdlpProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::override_exe_dir_for_testing(exe_.path());
    fs::create_directories(site_);
    test::make_clip(site_ / "clip.mp4", {.seconds = 2});
    test::make_hls_stream(site_ / "hls", 3);
    ASSERT_TRUE(server_.routes().set_mount_point("/", site_.string()));
    server_.start();
  }
  void TearDown() override { platform::override_exe_dir_for_testing({}); }

  test::TempDir exe_;
  test::TempDir media_;
  const fs::path site_ = media_ / "site";
  test::LoopbackServer server_;
  const app::AppConfig settings_{};
};

TEST_F(RealYtdlpProbe, LocalMp4GivesItsFormat) {
  const auto info = run_ytdlp_probe(server_.url("/clip.mp4"), settings_);
  ASSERT_TRUE(info) << info.error().debug();
  EXPECT_EQ(info->title, "clip");
  ASSERT_FALSE(info->formats.empty());
  EXPECT_TRUE(std::ranges::any_of(info->formats, [](const FormatInfo& f) { return f.ext == "mp4"; }));
  EXPECT_TRUE(ProbeSession::instance().owned_pids_for_testing().empty());
}

TEST_F(RealYtdlpProbe, LocalHlsStreamGivesItsVariant) {
  const extractors::YtDlpExtractor extractor;
  const auto media = extractor.extract(server_.url("/hls/master.m3u8"), {}, {});
  ASSERT_TRUE(media) << media.error().debug();
  ASSERT_FALSE(media->streams.empty());
  const auto variant = std::ranges::find_if(media->streams, [](const auto& s) { return s.height == 360U; });
  ASSERT_NE(variant, media->streams.end());
  EXPECT_EQ(variant->width, 640U);
  EXPECT_EQ(variant->protocol, intelligence::StreamProtocol::YtDlpFormat);
  EXPECT_FALSE(variant->format_id.empty());
  EXPECT_EQ(media->strategy, records::DownloadStrategy::YtDlp);
}

}  // namespace
}  // namespace vd::engine::probe
