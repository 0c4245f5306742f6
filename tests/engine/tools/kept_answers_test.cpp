#include "engine/tools/kept_answers.h"

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine/media/ffmpeg_run.h"
#include "engine/tools/locate.h"
#include "engine/tools/provision.h"
#include "platform/folders.h"
#include "platform/sha256.h"
#include "support/fake_ffmpeg.h"
#include "support/fake_release_host.h"
#include "support/fake_tool.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace vd::engine::tools {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Stand-in tools that write one line per start (their arguments) to a log, on a search path of our own, beside an
// executable folder whose tools folder starts out missing.
class KeptAnswersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The override outlives the fixture object, which is why TearDown takes it back before the
    // next test.
    platform::override_exe_dir_for_testing(root_.path() / "app");
    fs::create_directories(root_.path() / "app");
    env_.set("PATH", bin().string());
  }
  void TearDown() override { platform::override_exe_dir_for_testing({}); }

  fs::path bin() const { return root_.path() / "bin"; }
  fs::path tools() const { return root_.path() / "app" / "3rd"; }

  // Answers `flag` with `version`; any other arguments succeed silently, as a finished ffmpeg run does. `then` runs
  // before the answer.
  fs::path write_logged_tool(const fs::path& dir, const std::string& name, const std::string& version,
                             const std::string& flag = "-version", const std::string& then = "") const {
    // The start is logged before `then` runs, so a tool that is killed or replaced halfway still
    // counts. With the default flag, "-i in.ts out.mp4" has "-i" as its first argument and is
    // therefore logged without any answer being printed.
    return test::write_script(dir, name,
                              fmt::format("echo \"$*\" >> '{}'\n{}\nif [ \"$1\" = '{}' ]; then echo '{}'; fi\nexit 0",
                                          log().string(), then, flag, version));
  }

  fs::path log() const { return root_.path() / "starts.log"; }
  std::vector<std::string> starts() const { return test::recorded_args(log()); }

  test::TempDir root_;
  test::ScopedEnv env_;
};

TEST_F(KeptAnswersTest, ASearchPathFfmpegIsAskedOnceAndEachRunStartsOnlyItself) {
  write_logged_tool(bin(), "ffmpeg", "ffmpeg version 6.0");
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(ffmpeg_path(), "ffmpeg");
    // A program found through PATH has no folder to report, though it is usable.
    EXPECT_EQ(ffmpeg_location(), std::nullopt);
    EXPECT_TRUE(ffmpeg_usable());
    EXPECT_EQ(tool_version("ffmpeg"), "ffmpeg version 6.0");
  }
  // Eight lookups over two rounds share one start, so the path, usability and version questions
  // draw on the same kept answer.
  EXPECT_EQ(starts(), std::vector<std::string>{"-version"});

  for (int run = 0; run < 2; ++run) {
    const auto ran = media::run_ffmpeg({"-i", "in.ts", "out.mp4"}, platform::Output::Discard);
    ASSERT_TRUE(ran.has_value());
    EXPECT_TRUE(ran->status.success());
  }
  // Two runs add two lines; a check of the program before each run would show up as further
  // "-version" entries.
  EXPECT_EQ(starts(), (std::vector<std::string>{"-version", "-i in.ts out.mp4", "-i in.ts out.mp4"}));
}

TEST_F(KeptAnswersTest, AToolsFolderFfmpegAndFfprobeAreFoundWithoutStartingAnything) {
  write_logged_tool(tools() / "ffmpeg", "ffmpeg", "ffmpeg version 6.0");
  write_logged_tool(tools() / "ffmpeg", "ffprobe", "ffprobe version 6.0");
  EXPECT_EQ(ffmpeg_path(), tools() / "ffmpeg" / "ffmpeg");
  EXPECT_EQ(ffmpeg_location(), tools() / "ffmpeg");
  EXPECT_TRUE(ffmpeg_usable());
  EXPECT_EQ(ffprobe_path(), tools() / "ffmpeg" / "ffprobe");
  // The tools write the log on their first start, so a missing log proves that neither was run: in
  // the tools folder the presence of the file is enough.
  EXPECT_FALSE(fs::exists(log()));
}

TEST_F(KeptAnswersTest, AReplacedRemovedOrReturningToolIsAskedAgain) {
  const auto tool = bin() / "yt-dlp";
  write_logged_tool(bin(), "yt-dlp", "2023.03.04", "--version");
  EXPECT_EQ(tool_version("yt-dlp"), "2023.03.04");
  EXPECT_EQ(tool_version(tool.string()), "2023.03.04");
  EXPECT_EQ(starts().size(), 1U);  // the bare name and the path are one file

  write_logged_tool(bin(), "yt-dlp", "2024.11.12.1", "--version");  // rewritten in place: same inode
  EXPECT_EQ(tool_version("yt-dlp"), "2024.11.12.1");
  EXPECT_EQ(tool_version("yt-dlp"), "2024.11.12.1");
  EXPECT_EQ(starts().size(), 2U);

  // Moved over by a copy of the same bytes: only the inode and the times differ.
  fs::copy_file(tool, root_.path() / "copy");
  // The rename puts a different inode under the old name, so equal contents alone do not keep the
  // answer alive.
  fs::rename(root_.path() / "copy", tool);
  EXPECT_EQ(tool_version("yt-dlp"), "2024.11.12.1");
  EXPECT_EQ(starts().size(), 3U);

  fs::remove(tool);
  // With the file gone there is nothing to start, so the count stays at 3 here and the new file
  // below brings it to 4.
  EXPECT_FALSE(tool_responds("yt-dlp"));
  EXPECT_EQ(ytdlp_path(), tools() / "yt-dlp" / "yt-dlp");

  write_logged_tool(bin(), "yt-dlp", "2025.01.01", "--version");
  // This lookup starts the new program, and tool_version() on the next line reuses its answer.
  EXPECT_EQ(ytdlp_path(), "yt-dlp");
  EXPECT_EQ(tool_version("yt-dlp"), "2025.01.01");
  EXPECT_EQ(starts().size(), 4U);
}

TEST_F(KeptAnswersTest, ARunCutShortByItsLimitIsNotKept) {
  // exec turns the shell into the sleep itself, so ending the child ends the sleep too instead of
  // leaving it behind as an orphan.
  write_logged_tool(bin(), "slow", "1.0", "--version", "exec /bin/sleep 300");
  EXPECT_FALSE(tool_responds("slow", {}, 200ms));
  EXPECT_FALSE(tool_responds("slow", {}, 200ms));
  // A timeout says nothing lasting about the tool. Were the first failure kept, the second call
  // would return without a start and the count would be 1.
  EXPECT_EQ(starts().size(), 2U);
}

TEST_F(KeptAnswersTest, CallersAskingTogetherShareOneChildAndAWaiterLeavesOnItsOwnToken) {
  write_logged_tool(bin(), "deno", "deno 2.1.4", "--version", "/bin/sleep 1");
  std::vector<std::future<std::optional<std::string>>> askers;
  for (int i = 0; i < 6; ++i) {
    // std::launch::async gives every asker a thread of its own; a deferred call would not run
    // until get(), and the loop below would wait for a log that nobody writes.
    askers.push_back(std::async(std::launch::async, [] { return tool_version("deno"); }));
  }
  // Once the log exists the child is running and has about a second of sleep left, so the next
  // caller joins as a waiter.
  while (!fs::exists(log())) {
    std::this_thread::sleep_for(10ms);
  }
  // 100 ms ends well inside that second, so this caller gives up while the shared child is still
  // at work.
  const auto leaving = platform::CancelToken().with_deadline(platform::CancelToken::Clock::now() + 100ms);
  EXPECT_EQ(tool_version("deno", leaving), std::nullopt);
  // The waiter that left must not have stopped the child, or these callers would lose their
  // answer.
  for (auto& asker : askers) {
    EXPECT_EQ(asker.get(), "deno 2.1.4");
  }
  EXPECT_EQ(starts().size(), 1U);
}

TEST_F(KeptAnswersTest, AToolInstalledByProvisioningIsAskedAgain) {
  const auto target = write_logged_tool(tools() / "yt-dlp", "yt-dlp", "2023.03.04", "--version");
  EXPECT_EQ(tool_version(target.string()), "2023.03.04");

  // A release that is a program of its own, padded past the size floor with a comment the shell never reads.
  const std::string release = fmt::format("#!/bin/sh\necho \"$*\" >> '{}'\necho 2025.06.30\nexit 0\n#{}\n",
                                          log().string(), std::string(kMinToolFileSize, 'x'));
  test::FakeReleaseHost host;
  // The sums entry is computed from the same text, so the download passes verification and
  // replaces the old program.
  host.add("/latest/yt-dlp_linux", release);
  host.add("/latest/SHA2-256SUMS", platform::sha256_hex(release) + "  yt-dlp_linux\n");
  host.start();
  // Keeps requests to the loopback host direct, whatever proxy the machine has set.
  for (const char* name : {"HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "http_proxy", "https_proxy", "all_proxy"}) {
    env_.unset(name);
  }
  override_tool_sources_for_testing({.ytdlp_url = host.url("/latest/yt-dlp_linux"),
                                     .ytdlp_sums_url = host.url("/latest/SHA2-256SUMS"),
                                     .deno_url = host.url("/missing"),
                                     .deno_sums_url = host.url("/missing"),
                                     .mirror_prefixes = {},
                                     .local_proxies = {}});
  const auto installed = download_ytdlp_release(target);
  ASSERT_TRUE(installed) << installed.error().display();

  EXPECT_EQ(tool_version(target.string()), "2025.06.30");
  EXPECT_EQ(tool_version(target.string()), "2025.06.30");
  // One start belongs to the old program and one to the new; installing starts nothing itself, and
  // the second question after it is answered from what was kept.
  EXPECT_EQ(starts(), (std::vector<std::string>{"--version", "--version"}));
}

}  // namespace
}  // namespace vd::engine::tools
