#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/logging.h"
#include "engine/probe/playlist_probe.h"
#include "engine/probe/probe_session.h"
#include "engine/probe/ytdlp_video_probe.h"
#include "engine/tools/provision.h"
#include "platform/folders.h"
#include "probe_fixtures.h"
#include "support/cancel_deadline.h"
#include "support/fake_ytdlp.h"
#include "support/log_capture.h"
#include "support/fake_tool.h"
#include "support/peak_memory.h"
#include "support/process_alive.h"
#include "support/scoped_env.h"
#include "support/silent_server.h"
#include "support/temp_dir.h"

namespace vd::engine::probe {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kVideoUrl = "https://127.0.0.1:9/watch/Xq3bR8tWm0k";
constexpr std::string_view kPlaylistUrl = "https://127.0.0.1:9/lists/harbour";

// Either probe, reduced to its error: none on success.
using ProbeCall = std::function<std::optional<app::AppError>(const platform::CancelToken&, std::chrono::milliseconds)>;

std::optional<app::AppError> error_of(const auto& result) {
  return result ? std::nullopt : std::optional(result.error());
}

// A portable folder whose tools folder holds a fake yt-dlp.
class FakeYtdlpProbe : public ::testing::Test {
 protected:
  void SetUp() override { platform::override_exe_dir_for_testing(exe_.path()); }
  void TearDown() override { platform::override_exe_dir_for_testing({}); }

  void install(std::string_view body) { ytdlp_.install(body); }
  void install_answer(std::string_view fixture, int code = 0, std::string_view stderr_fixture = {}) {
    ytdlp_.install_answer(probe_fixture_path(fixture), code,
                          stderr_fixture.empty() ? fs::path() : probe_fixture_path(stderr_fixture));
  }
  // Starts a grandchild, tells its pid and waits for it.
  void install_hanging() { install(fmt::format("sleep 60 &\necho $! > '{}'\nwait", grandchild_file_.string())); }

  [[nodiscard]] std::vector<std::string> recorded_args() const { return ytdlp_.recorded_args(); }
  [[nodiscard]] bool ytdlp_ran() const { return ytdlp_.ran(); }

  static void expect_session_empty() {
    EXPECT_TRUE(ProbeSession::instance().active_pids_for_testing().empty());
    EXPECT_TRUE(ProbeSession::instance().owned_pids_for_testing().empty());
  }

  [[nodiscard]] static std::array<std::pair<std::string_view, ProbeCall>, 2> both_probes(
      const app::AppConfig& settings) {
    return {{
        {"video",
         [&settings](const platform::CancelToken& cancel, std::chrono::milliseconds limit) {
           return error_of(run_ytdlp_probe(kVideoUrl, settings, cancel, limit));
         }},
        {"playlist",
         [&settings](const platform::CancelToken& cancel, std::chrono::milliseconds limit) {
           return error_of(run_playlist_probe(kPlaylistUrl, settings, cancel, limit));
         }},
    }};
  }

  test::TempDir exe_;
  test::FakeYtdlp ytdlp_{exe_.path()};
  const fs::path grandchild_file_ = exe_ / "grandchild.pid";
  app::AppConfig settings_ = [] {
    app::AppConfig settings;
    settings.proxy = "http://walker:s3cret@127.0.0.1:3128";
    return settings;
  }();
};

TEST_F(FakeYtdlpProbe, VideoProbeAsksForOneVideoAndReadsItsFormats) {
  install_answer("video.json");
  const test::LogCapture log;
  const auto info = run_ytdlp_probe(kVideoUrl, settings_);
  ASSERT_TRUE(info) << info.error().debug();
  EXPECT_EQ(*info, *read_video_info(probe_fixture("video.json"), records::Platform::Other));

  const auto args = recorded_args();
  ASSERT_GE(args.size(), 4U);
  EXPECT_EQ(args.front(), "-J");
  EXPECT_EQ(std::vector(args.end() - 3, args.end()),
            (std::vector<std::string>{"--no-playlist", "--", std::string(kVideoUrl)}));
  // The proxy's password stays off the command line; yt-dlp reads the proxy from a file of the run.
  EXPECT_EQ(std::ranges::find(args, "--proxy"), args.end());
  EXPECT_NE(std::ranges::find(args, "--config-locations"), args.end());
  for (const auto& arg : args) {
    EXPECT_EQ(arg.find("s3cret"), std::string::npos) << arg;
  }
  EXPECT_EQ(args.end(), std::ranges::find(args, "--js-runtimes"));
  EXPECT_EQ(ytdlp_.recorded_env(), "HTTP_PROXY=http://walker:s3cret@127.0.0.1:3128\n");

  const auto lines = log.lines_of(log::targets::kYtdlp);
  const auto logged = std::ranges::find_if(lines, [](const std::string& line) {
    return line.starts_with("[INFO] Running yt-dlp probe with args: [\"-J\", ");
  });
  ASSERT_NE(logged, lines.end());
  EXPECT_EQ(logged->find("s3cret"), std::string::npos) << *logged;
  EXPECT_NE(std::ranges::find(lines, "[INFO] yt-dlp path: " + ytdlp_.program().string()),
            lines.end());
  expect_session_empty();
}

// Only YouTube pages make the video probe look for a script runtime; the playlist probe never does.
TEST_F(FakeYtdlpProbe, OnlyAYoutubeVideoGetsTheScriptRuntime) {
  install_answer("video.json");
  test::write_file(exe_ / "3rd" / "deno" / "deno", std::string(1'100'000, 'd'));
  const std::string deno = "deno:" + (exe_ / "3rd" / "deno" / "deno").string();
  struct Case {
    std::function<bool()> run;
    bool runtime;
  };
  const std::string youtube = "https://www.youtube.com/watch?v=Xq3bR8tWm0k";
  const std::array<Case, 3> cases = {{
      {[&] { return run_ytdlp_probe(youtube, settings_).has_value(); }, true},
      {[&] { return run_ytdlp_probe(kVideoUrl, settings_).has_value(); }, false},
      {[&] { return !run_playlist_probe("https://www.youtube.com/playlist?list=PLq1", settings_).has_value(); },
       false},
  }};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const test::LogCapture log;
    EXPECT_TRUE(cases[i].run()) << i;
    const auto args = recorded_args();
    const auto flag = std::ranges::find(args, "--js-runtimes");
    EXPECT_EQ(flag != args.end() && flag + 1 != args.end() && *(flag + 1) == deno, cases[i].runtime) << i;
    const auto tool_lines = log.lines_of(log::targets::kTools);
    EXPECT_EQ(std::ranges::any_of(tool_lines, [](const auto& l) { return l.find("JS runtime") != l.npos; }),
              cases[i].runtime)
        << i;
  }
}

TEST_F(FakeYtdlpProbe, PlaylistProbeAsksForAFlatListing) {
  install_answer("playlist.json");
  const auto info = run_playlist_probe(kPlaylistUrl, settings_);
  ASSERT_TRUE(info) << info.error().debug();
  EXPECT_EQ(info->entry_count, 4U);
  EXPECT_EQ(info->title, "Harbour Walks");
  EXPECT_EQ(info->platform, records::Platform::Other);

  const auto args = recorded_args();
  ASSERT_GE(args.size(), 4U);
  EXPECT_EQ(std::vector(args.begin(), args.begin() + 2), (std::vector<std::string>{"--flat-playlist", "-J"}));
  EXPECT_EQ(std::vector(args.end() - 2, args.end()), (std::vector<std::string>{"--", std::string(kPlaylistUrl)}));
  EXPECT_EQ(args.end(), std::ranges::find(args, "--no-playlist"));
  EXPECT_EQ(ytdlp_.recorded_env(), "HTTP_PROXY=http://walker:s3cret@127.0.0.1:3128\n");
  expect_session_empty();
}

// yt-dlp's output is read as UTF-8 with every ill-formed byte replaced before it is parsed.
TEST_F(FakeYtdlpProbe, IllFormedUtf8IsReplacedBeforeParsing) {
  install(R"(printf '{"title":"caf\351","entries":[{"id":"a","title":"na\357ve"}]}')");
  const auto playlist = run_playlist_probe(kPlaylistUrl, settings_);
  ASSERT_TRUE(playlist) << playlist.error().debug();
  EXPECT_EQ(playlist->title, "caf\xEF\xBF\xBD");
  ASSERT_EQ(playlist->entries.size(), 1U);
  EXPECT_EQ(playlist->entries.front().title, "na\xEF\xBF\xBDve");
  const auto video = run_ytdlp_probe(kVideoUrl, settings_);
  ASSERT_TRUE(video) << video.error().debug();
  EXPECT_EQ(video->title, "caf\xEF\xBF\xBD");
}

TEST_F(FakeYtdlpProbe, FailedRunGivesItsErrorLineAndLogsAllOfStandardError) {
  install_answer("video.json", 1, "error.txt");
  const std::string expected =
      "ERROR: [generic] Unable to download webpage: HTTP Error 404: Not Found (caused by <HTTPError 404: 'Not "
      "Found'>)";
  // The whole standard error is logged; its first line opens the log record.
  const std::string first_line = "WARNING: [generic] Falling back on generic information extractor";
  const std::array<std::string, 2> logged = {"[ERROR] yt-dlp probe stderr: " + first_line,
                                             "[ERROR] yt-dlp playlist probe stderr: " + first_line};
  const auto probes = both_probes(settings_);
  for (std::size_t i = 0; i < probes.size(); ++i) {
    const test::LogCapture log;
    EXPECT_EQ(probes[i].second({}, kProbeRunLimit), app::AppError::yt_dlp(expected)) << probes[i].first;
    const auto lines = log.lines_of(log::targets::kYtdlp);
    EXPECT_NE(std::ranges::find(lines, logged[i]), lines.end()) << probes[i].first;
  }
  expect_session_empty();
}

TEST_F(FakeYtdlpProbe, SilentSuccessIsUnreadable) {
  install("exit 0");
  const auto video = run_ytdlp_probe(kVideoUrl, settings_);
  ASSERT_FALSE(video);
  EXPECT_EQ(video.error(), app::AppError::yt_dlp("Could not read video information."));
  const auto playlist = run_playlist_probe(kPlaylistUrl, settings_);
  ASSERT_FALSE(playlist);
  EXPECT_TRUE(playlist.error().payload().starts_with("Failed to read playlist result: ")) << playlist.error().debug();
  EXPECT_TRUE(playlist.error().payload().ends_with(" at line 1 column 1")) << playlist.error().debug();
}

TEST_F(FakeYtdlpProbe, YtdlpThatCannotStartIsReportedPerProbe) {
  test::write_file(exe_ / "3rd" / "yt-dlp" / "yt-dlp", "not a program");
  const std::array<std::pair<std::string_view, std::string>, 2> expected = {{
      {"video", "Analysis engine unavailable (Permission denied). Please restart the app."},
      {"playlist", "Failed to start analyzer: Permission denied"},
  }};
  const auto probes = both_probes(settings_);
  for (std::size_t i = 0; i < probes.size(); ++i) {
    EXPECT_EQ(probes[i].second({}, kProbeRunLimit), app::AppError::yt_dlp(expected[i].second)) << probes[i].first;
  }
  expect_session_empty();
}

TEST_F(FakeYtdlpProbe, NewerProbeKillsTheRunningOneWithItsChild) {
  install_hanging();
  for (const auto& [name, call] : both_probes(settings_)) {
    fs::remove(grandchild_file_);
    auto running = std::async(std::launch::async, [&call] { return call({}, kProbeRunLimit); });
    const pid_t grandchild = test::await_pid_file(grandchild_file_);
    ASSERT_GT(grandchild, 0) << name;
    // The script may tell its grandchild before the probe has registered its own pid.
    const auto registered_by = Clock::now() + 20s;
    while (ProbeSession::instance().active_pids_for_testing().empty() && Clock::now() < registered_by) {
      std::this_thread::sleep_for(5ms);
    }
    ASSERT_EQ(ProbeSession::instance().active_pids_for_testing().size(), 1U) << name;
    const auto cancelled_at = Clock::now();
    ProbeSession::instance().cancel_previous_probe();
    EXPECT_EQ(test::result_within(running, "the cancelled probe"), app::AppError::other("Probe cancelled")) << name;
    EXPECT_LT(Clock::now() - cancelled_at, 10s) << name;
    EXPECT_TRUE(test::await_process_gone(grandchild)) << name;
    expect_session_empty();
  }
}

TEST_F(FakeYtdlpProbe, TimeLimitEndsTheRunAndKillsTheTree) {
  install_hanging();
  for (const auto& [name, call] : both_probes(settings_)) {
    fs::remove(grandchild_file_);
    EXPECT_EQ(call({}, 1500ms), app::AppError::yt_dlp("Probe timed out after 35s (site too slow or blocked)"))
        << name;
    const pid_t grandchild = test::await_pid_file(grandchild_file_, 1s);
    ASSERT_GT(grandchild, 0) << name;
    EXPECT_TRUE(test::await_process_gone(grandchild)) << name;
    expect_session_empty();
  }
}

TEST_F(FakeYtdlpProbe, CallerTokenStopsARunningProbe) {
  install_hanging();
  for (const auto& [name, call] : both_probes(settings_)) {
    fs::remove(grandchild_file_);
    const platform::CancelToken caller;
    auto running = std::async(std::launch::async, [&] { return call(caller, kProbeRunLimit); });
    const pid_t grandchild = test::await_pid_file(grandchild_file_);
    ASSERT_GT(grandchild, 0) << name;
    caller.cancel();
    EXPECT_EQ(test::result_within(running, "the cancelled probe"), app::AppError::other("Probe cancelled")) << name;
    EXPECT_TRUE(test::await_process_gone(grandchild)) << name;
    expect_session_empty();
  }
}

// Big answers that are real: a 64 MB "-J" line and a listing of 100,000 entries (about 97 MB) are read whole.
TEST_F(FakeYtdlpProbe, BigAnswersAreReadWhole) {
  constexpr std::size_t kDescription = 64'000'000;
  install(fmt::format(R"(printf '{{"title":"Big","description":"'
head -c {} /dev/zero | tr '\0' d
printf '","formats":[{{"format_id":"18","ext":"mp4","height":360}}]}}\n')",
                      kDescription));
  const auto info = run_ytdlp_probe(kVideoUrl, settings_);
  ASSERT_TRUE(info) << info.error().debug();
  EXPECT_EQ(info->title, "Big");
  EXPECT_EQ(info->description.value_or("").size(), kDescription);
  EXPECT_EQ(info->formats.size(), 1U);

  constexpr std::size_t kEntries = 100'000;
  install(fmt::format(R"(awk 'BEGIN {{
  title = sprintf("%900s", ""); gsub(/ /, "t", title)
  printf "{{\"title\":\"Long\",\"entries\":["
  for (i = 0; i < {}; i++) printf "%s{{\"id\":\"v%d\",\"title\":\"%s\",\"url\":\"https://127.0.0.1:9/v/%d\"}}", (i ? "," : ""), i, title, i
  print "]}}"
}}')",
                      kEntries));
  const auto listing = run_playlist_probe(kPlaylistUrl, settings_);
  ASSERT_TRUE(listing) << listing.error().debug();
  ASSERT_EQ(listing->entries.size(), kEntries);
  EXPECT_EQ(listing->entry_count, kEntries);
  EXPECT_EQ(listing->entries.back().url, "https://127.0.0.1:9/v/99999");
  EXPECT_EQ(listing->entries.back().title.size(), 900U);
  expect_session_empty();
}

// An answer past the capture's limit (a line of 272 MiB that never ends) stops the probe with a clear error,
// and what is kept of it stays within the limit.
TEST_F(FakeYtdlpProbe, AnAnswerPastTheLimitFailsWithinBoundedMemory) {
  install("head -c 285212672 /dev/zero | tr '\\0' x");
  for (const auto& [name, call] : both_probes(settings_)) {
    const bool reset = test::reset_peak_resident_bytes();
    const auto before = test::peak_resident_bytes();
    EXPECT_EQ(call({}, kProbeRunLimit),
              app::AppError::other("The analysis was stopped: yt-dlp's answer was larger than 256 MiB."))
        << name;
    if (!test::kSanitizedBuild) {
      EXPECT_LT(test::peak_resident_bytes() - before, 320U * 1024 * 1024) << name << " peak reset: " << reset;
    }
    expect_session_empty();
  }
}

// The two permits are taken by the test, so every probe here has to queue.
class QueuedProbe : public FakeYtdlpProbe {
 protected:
  void SetUp() override {
    FakeYtdlpProbe::SetUp();
    install_answer("video.json");
    for (auto& permit : held_) {
      permit = ytdlp::probe_queue().acquire({});
      ASSERT_TRUE(permit);
    }
  }
  static void await_waiters(std::size_t count) {
    const auto deadline = Clock::now() + 20s;
    while (ytdlp::probe_queue().waiting() != count && Clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    ASSERT_EQ(ytdlp::probe_queue().waiting(), count);
  }

  std::array<std::optional<platform::FifoSemaphore::Permit>, 2> held_;
};

TEST_F(QueuedProbe, ThirdProbeWaitsForAPermit) {
  auto waiting = std::async(std::launch::async, [&] { return run_ytdlp_probe(kVideoUrl, settings_); });
  await_waiters(1);
  EXPECT_FALSE(ytdlp_ran());
  held_[0].reset();
  const auto info = waiting.get();
  ASSERT_TRUE(info) << info.error().debug();
  EXPECT_TRUE(ytdlp_ran());
}

TEST_F(QueuedProbe, DeadlineStopsAProbeStillInTheQueue) {
  const auto token = platform::CancelToken().with_deadline(Clock::now() + 300ms);
  const auto info = run_ytdlp_probe(kVideoUrl, settings_, token);
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error(), app::AppError::other("Probe cancelled"));
  EXPECT_EQ(ytdlp::probe_queue().waiting(), 0U);
  EXPECT_FALSE(ytdlp_ran());
}

// The cancel ends queued probes at once: they do not wait for the permits that the probes ahead of them hold.
TEST_F(QueuedProbe, CancelEndsQueuedProbesAtOnce) {
  auto video = std::async(std::launch::async, [&] { return run_ytdlp_probe(kVideoUrl, settings_); });
  await_waiters(1);
  auto playlist = std::async(std::launch::async, [&] { return run_playlist_probe(kPlaylistUrl, settings_); });
  await_waiters(2);
  ProbeSession::instance().cancel_previous_probe();
  const auto video_result = test::result_within(video, "the cancelled video probe");
  const auto playlist_result = test::result_within(playlist, "the cancelled playlist probe");
  EXPECT_EQ(ytdlp::probe_queue().waiting(), 0U);
  ASSERT_FALSE(video_result);
  EXPECT_EQ(video_result.error(), app::AppError::other("Probe cancelled"));
  ASSERT_FALSE(playlist_result);
  EXPECT_EQ(playlist_result.error(), app::AppError::other("Probe cancelled"));
  EXPECT_FALSE(ytdlp_ran());
}

// A YouTube probe on a machine without Deno, whose Deno download goes to a host that never answers.
class DenoWaitingProbe : public FakeYtdlpProbe {
 protected:
  void SetUp() override {
    FakeYtdlpProbe::SetUp();
    for (const char* name : {"HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "http_proxy", "https_proxy", "all_proxy"}) {
      env_.unset(name);
    }
    tools::override_tool_sources_for_testing({.deno_url = stalled_.url("/deno.zip"),
                                              .deno_sums_url = stalled_.url("/deno.zip.sha256sum"),
                                              .mirror_prefixes = {},
                                              .local_proxies = {}});
  }

  static constexpr std::string_view kYoutubeUrl = "https://www.youtube.com/watch?v=Xq3bR8tWm0k";
  test::ScopedEnv env_;
  test::SilentServer stalled_;
};

TEST_F(DenoWaitingProbe, CancelEndsTheProbeWhileDenoIsFetched) {
  install_answer("video.json");
  auto running = std::async(std::launch::async, [&] { return run_ytdlp_probe(kYoutubeUrl, settings_); });
  ASSERT_TRUE(stalled_.wait_connected(10s)) << "the probe did not go for Deno";
  ProbeSession::instance().cancel_previous_probe();
  EXPECT_EQ(error_of(test::result_within(running, "the probe cancelled during the Deno download")),
            app::AppError::other("Probe cancelled"));
  EXPECT_TRUE(stalled_.wait_client_closed(5s));
  EXPECT_FALSE(ytdlp_ran());
  expect_session_empty();
}

// A yt-dlp that does not take --js-runtimes would never be handed the runtime, so none is fetched for it.
TEST_F(DenoWaitingProbe, AYtdlpWithoutTheOptionNeverWaitsForDeno) {
  test::write_script(ytdlp_.program().parent_path(), "yt-dlp",
                     fmt::format("[ \"$1\" = -J ] || exit 0\nprintf '%s\\n' \"$@\" > '{}'\ncat '{}'",
                                 (exe_ / "args.txt").string(), probe_fixture_path("video.json").string()));
  const auto info = run_ytdlp_probe(kYoutubeUrl, settings_);
  ASSERT_TRUE(info) << info.error().debug();
  EXPECT_FALSE(stalled_.wait_connected(0ms));
  const std::string args = test::read_file(exe_ / "args.txt");
  EXPECT_EQ(args.find("--js-runtimes"), std::string::npos) << args;
}

}  // namespace
}  // namespace vd::engine::probe
