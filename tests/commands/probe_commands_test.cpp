#include "commands/probe_commands.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine/intelligence/url_validation.h"
#include "engine/probe/probe_session.h"
#include "platform/folders.h"
#include "support/fake_ytdlp.h"
#include "support/process_alive.h"
#include "support/temp_dir.h"

namespace vd::commands {
namespace {

using namespace std::chrono_literals;
using engine::probe::ProbeSession;

constexpr std::string_view kListUrl = "https://127.0.0.1:9/lists/harbour";

// probe_playlist against a fake yt-dlp in the tools folder of a portable folder.
class ProbePlaylistCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::override_exe_dir_for_testing(exe_.path());
    app::AppConfig settings;
    settings.proxy = "http://127.0.0.1:3128";
    states_.config = std::make_shared<platform::Guarded<app::AppConfig>>(settings);
  }
  void TearDown() override { platform::override_exe_dir_for_testing({}); }

  Answer call(std::string_view args_json) {
    return probe_playlist(CallArgs("probe_playlist", std::string(args_json)), states_);
  }

  test::TempDir exe_;
  test::FakeYtdlp ytdlp_{exe_.path()};
  States states_;
};

TEST_F(ProbePlaylistCommand, AnswersTheListingAsCompactJson) {
  test::write_file(exe_ / "list.json", R"({"title":"Walks","entries":[{"id":"a","title":"A","duration":3}]})");
  ytdlp_.install_answer(exe_ / "list.json");
  const auto answer = call(fmt::format(R"({{"url":" {} ","cancelPrevious":null}})", kListUrl));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, fmt::format(R"({{"title":"Walks","uploader":null,"entry_count":1,"entries":[{{"id":"a",)"
                                 R"("title":"A","url":"{}","duration":3,"thumbnail":null}}],"platform":"other",)"
                                 R"("truncated":false,"limit":1}})",
                                 kListUrl));
  const auto args = ytdlp_.recorded_args();
  ASSERT_FALSE(args.empty());
  EXPECT_EQ(args.back(), kListUrl);
  EXPECT_NE(std::ranges::find(args, "http://127.0.0.1:3128"), args.end());
}

// The cancel comes before the URL test, so even an empty URL stops the running probe.
TEST_F(ProbePlaylistCommand, CancelPreviousStopsTheRunningProbeEvenForABadUrl) {
  const auto grandchild_file = exe_ / "grandchild.pid";
  ytdlp_.install(fmt::format("sleep 60 &\necho $! > '{}'\nwait", grandchild_file.string()));
  auto running = std::async(std::launch::async, [&] {
    return call(fmt::format(R"({{"url":"{}","cancelPrevious":true}})", kListUrl));
  });
  const pid_t grandchild = test::await_pid_file(grandchild_file);
  ASSERT_GT(grandchild, 0);
  const auto registered_by = std::chrono::steady_clock::now() + 20s;
  while (ProbeSession::instance().active_pids_for_testing().empty() &&
         std::chrono::steady_clock::now() < registered_by) {
    std::this_thread::sleep_for(5ms);
  }

  const auto refused = call(R"({"url":"","cancelPrevious":true})");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), app::serialize_error(engine::intelligence::validate_url("").error()));
  EXPECT_EQ(running.get(), std::unexpected(app::serialize_error(app::AppError::other("Probe cancelled"))));
  EXPECT_TRUE(test::await_process_gone(grandchild));
  EXPECT_TRUE(ProbeSession::instance().owned_pids_for_testing().empty());
}

}  // namespace
}  // namespace vd::commands
