#include <mutex>
#include <set>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine/ytdlp/args.h"
#include "engine/ytdlp/proxy_config.h"
#include "platform/process.h"
#include "support/loopback_server.h"
#include "support/media_fixtures.h"
#include "support/temp_dir.h"

namespace vd::engine::ytdlp {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Debian's yt-dlp runs the very list the downloader builds against media served on loopback: every option has to
// parse and the download has to finish, into a folder whose name holds a "%".
class RealYtdlpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path site = dir_ / "site";
    fs::create_directories(site / "hls");
    const fs::path clip = test::make_clip(site / "clip.mp4", {.seconds = 2});
    const auto segmented = platform::run_and_capture(
        {.program = "ffmpeg",
         .args = {"-v", "error", "-y", "-i", clip.string(), "-c", "copy", "-f", "hls", "-hls_time", "1",
                  "-hls_playlist_type", "vod", (site / "hls" / "index.m3u8").string()}});
    ASSERT_TRUE(segmented && segmented->status.success()) << (segmented ? segmented->err : "ffmpeg did not start");
    ASSERT_TRUE(server_.routes().set_mount_point("/", site.string()));
    server_.start();
  }

  // Runs yt-dlp on `url` as a task download would; returns its standard output.
  std::string download(const std::string& url, const std::optional<std::string>& proxy = std::nullopt) {
    app::AppConfig settings;
    settings.proxy = proxy;
    // Without a proxy of the test's own, none at all (not the system's).
    const auto proxy_override = proxy ? std::nullopt : std::optional<std::string>("");
    auto args = build_download_args({.url = url, .output_dir = output_, .options = {.quality = "best"}}, settings,
                                    {.program = "yt-dlp", .proxy_override = proxy_override});
    EXPECT_TRUE(args);
    const auto proxy_config = args ? move_proxy_credentials_to_config(*args) : std::nullopt;
    EXPECT_TRUE(proxy_config && proxy_config->has_value() == proxy.has_value());
    platform::Command command{.program = "yt-dlp", .args = args ? *args : ArgList{}};
    apply_proxy_env(command, std::nullopt);
    const auto token = platform::CancelToken().with_deadline(platform::CancelToken::Clock::now() + 120s);
    const auto run = platform::run_and_capture(command, token);
    EXPECT_TRUE(run) << "yt-dlp did not start";
    if (!run) {
      return {};
    }
    EXPECT_TRUE(run->status.success()) << run->err << "\n" << run->out;
    return run->out;
  }

  test::TempDir dir_;
  const fs::path output_ = dir_ / "out 100% done";
  test::LoopbackServer server_;
};

TEST_F(RealYtdlpTest, ProgressiveFileDownloads) {
  const std::string out = download(server_.url("/clip.mp4"));
  // The generic extractor learns no size before the download, so the marker reads "NAxNA" here.
  EXPECT_NE(out.find("__MORLINT_MEDIA__"), std::string::npos) << out;
  EXPECT_NE(out.find("[download] 100%"), std::string::npos) << out;
  EXPECT_TRUE(fs::exists(output_ / "clip.mp4"));
}

TEST_F(RealYtdlpTest, HlsPlaylistDownloads) {
  const std::string out = download(server_.url("/hls/index.m3u8"));
  EXPECT_NE(out.find("(frag "), std::string::npos) << out;
  EXPECT_TRUE(fs::exists(output_ / "index.mp4")) << out;
}

// The proxy's credentials reach yt-dlp only through its configuration file, quote and all. The proxy answers every
// request itself with the clip, and nothing listens at the origin, so a finished download went through the proxy.
TEST_F(RealYtdlpTest, ProxyCredentialsFromTheConfigurationFileReachTheProxy) {
  const std::string clip = test::read_file(dir_ / "site" / "clip.mp4");
  std::mutex mutex;
  std::set<std::string> authorizations;
  test::LoopbackServer proxy;
  proxy.routes().set_pre_routing_handler([&](const httplib::Request& request, httplib::Response& response) {
    {
      std::lock_guard lock(mutex);
      authorizations.insert(request.get_header_value("Proxy-Authorization"));
    }
    response.set_content(clip, "video/mp4");
    return httplib::Server::HandlerResponse::Handled;
  });
  proxy.start();

  const std::string out = download("http://127.0.0.1:9/clip.mp4",
                                   fmt::format("http://walker:s3'cret@127.0.0.1:{}", proxy.port()));
  EXPECT_TRUE(fs::exists(output_ / "clip.mp4")) << out;
  std::lock_guard lock(mutex);
  // "walker:s3'cret" in base64.
  EXPECT_EQ(authorizations, (std::set<std::string>{"Basic d2Fsa2VyOnMzJ2NyZXQ="}));
}

}  // namespace
}  // namespace vd::engine::ytdlp
