#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "app/logging.h"
#include "engine/tools/provision.h"
#include "platform/folders.h"
#include "platform/sha256.h"
#include "support/cancel_deadline.h"
#include "support/fake_release_host.h"
#include "support/fake_tool.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/silent_server.h"
#include "support/temp_dir.h"

namespace vd::engine::tools {
namespace {

namespace fs = std::filesystem;

// A portable folder without yt-dlp, an empty search path and a release host on loopback.
class EnsureYtdlpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::override_exe_dir_for_testing(exe_.path());
    fs::create_directories(exe_ / "bin");
    env_.set("PATH", (exe_ / "bin").string());
    for (const char* name : {"HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "http_proxy", "https_proxy", "all_proxy"}) {
      env_.unset(name);
    }
    host_.add("/dl/yt-dlp_linux", release_);
    host_.add("/dl/SHA2-256SUMS", platform::sha256_hex(release_) + "  yt-dlp_linux\n");
    host_.start();
    point_sources_at("/dl/yt-dlp_linux");
  }
  void TearDown() override { platform::override_exe_dir_for_testing({}); }

  void point_sources_at(std::string_view release_path) {
    override_tool_sources_for_testing({.ytdlp_url = host_.url(release_path),
                                       .ytdlp_sums_url = host_.url("/dl/SHA2-256SUMS"),
                                       .deno_url = host_.url("/missing"),
                                       .deno_sums_url = host_.url("/missing"),
                                       .mirror_prefixes = {},
                                       .local_proxies = {}});
  }

  test::TempDir exe_;
  test::ScopedEnv env_;
  const std::string release_ = test::release_body(1'500'000, 'y');
  test::FakeReleaseHost host_;
};

TEST_F(EnsureYtdlpTest, AToolsFolderCopyIsUsedAsItIs) {
  const fs::path own = exe_ / "3rd" / "yt-dlp" / "yt-dlp";
  test::write_file(own, "not even a program");
  const auto ytdlp = ensure_ytdlp();
  ASSERT_TRUE(ytdlp) << ytdlp.error().debug();
  EXPECT_EQ(*ytdlp, own);
  EXPECT_TRUE(host_.hits().empty());
}

TEST_F(EnsureYtdlpTest, OneOnTheSearchPathIsTakenByName) {
  test::write_version_tool(exe_ / "bin", "yt-dlp", "2023.03.04");
  const auto ytdlp = ensure_ytdlp();
  ASSERT_TRUE(ytdlp) << ytdlp.error().debug();
  EXPECT_EQ(*ytdlp, fs::path("yt-dlp"));
  EXPECT_TRUE(host_.hits().empty());
}

TEST_F(EnsureYtdlpTest, MissingYtdlpIsFetchedOnceIntoTheToolsFolder) {
  const test::LogCapture log;
  ensure_ytdlp_at_startup();
  const fs::path own = exe_ / "3rd" / "yt-dlp" / "yt-dlp";
  EXPECT_TRUE(test::read_file(own) == release_);
  EXPECT_EQ(log.lines_of(log::targets::kRoot), (std::vector<std::string>{"[INFO] yt-dlp ready at " + own.string()}));

  const auto again = ensure_ytdlp();
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, own);
  EXPECT_EQ(host_.hits().size(), 2u) << "the sums and the program, once";
}

TEST_F(EnsureYtdlpTest, FailedFetchIsLoggedAndStartUpGoesOn) {
  point_sources_at("/gone/yt-dlp_linux");
  const auto failed = ensure_ytdlp();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), app::AppError::yt_dlp("Failed to update download tools (HTTP 404 Not Found)"));

  const test::LogCapture log;
  ensure_ytdlp_at_startup();
  EXPECT_EQ(log.lines_of(log::targets::kRoot),
            (std::vector<std::string>{"[ERROR] yt-dlp not available (AcFun/Bilibili pages need it): Failed to update "
                                      "download tools (HTTP 404 Not Found)"}));
  EXPECT_TRUE(fs::is_directory(exe_ / "3rd" / "yt-dlp"));
}

std::size_t requests_seen(test::SilentServer& server) {
  const std::string received = server.received();
  std::size_t count = 0;
  for (auto at = received.find("GET "); at != std::string::npos; at = received.find("GET ", at + 1)) {
    ++count;
  }
  return count;
}

// A release host that never answers: no caller is held by another's download longer than its own token allows,
// and a download that its caller gave up is not handed on as the others' result.
TEST_F(EnsureYtdlpTest, EachCallerWaitsOnlyAsLongAsItsOwnToken) {
  using namespace std::chrono_literals;
  test::SilentServer stalled;
  override_tool_sources_for_testing({.ytdlp_url = stalled.url("/yt-dlp_linux"),
                                     .ytdlp_sums_url = stalled.url("/SHA2-256SUMS"),
                                     .mirror_prefixes = {},
                                     .local_proxies = {}});
  const platform::CancelToken first_token;
  auto first = std::async(std::launch::async, [&] { return ensure_ytdlp(first_token); });
  ASSERT_TRUE(stalled.wait_connected(10s));

  const auto second_token = platform::CancelToken().with_deadline(platform::CancelToken::Clock::now() + 300ms);
  auto second = std::async(std::launch::async, [&] { return ensure_ytdlp(second_token); });
  EXPECT_EQ(test::result_within(second, "a waiting caller past its deadline"), app::fail(app::cancelled_error()));
  EXPECT_EQ(first.wait_for(0s), std::future_status::timeout);

  const platform::CancelToken third_token;
  auto third = std::async(std::launch::async, [&] { return ensure_ytdlp(third_token); });
  std::this_thread::sleep_for(100ms);  // lets the third caller start waiting; not needed for the outcome
  first_token.cancel();
  EXPECT_EQ(test::result_within(first, "the cancelled download"), app::fail(app::cancelled_error()));
  EXPECT_TRUE(stalled.wait_client_closed(5s));

  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (requests_seen(stalled) < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(requests_seen(stalled), 2u) << "the third caller took the first one's cancelled result";
  EXPECT_EQ(third.wait_for(0s), std::future_status::timeout);
  third_token.cancel();
  EXPECT_EQ(test::result_within(third, "the cancelled third caller"), app::fail(app::cancelled_error()));
  EXPECT_FALSE(fs::exists(exe_ / "3rd" / "yt-dlp" / "yt-dlp"));
}

}  // namespace
}  // namespace vd::engine::tools
