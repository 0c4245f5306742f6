/*
 * Runs youtube_js_runtime() against a temporary portable folder, search path and release host, and
 * checks which runtime it picks: a Deno in the tools folder, one on the search path, one
 * downloaded on the spot, node, or nothing. The fixture prepares the folder and environment, and a
 * test calls serve() before the call under test, because that starts the host and points the
 * download sources at it. The captured log shows why a choice was made, and host_.hits() whether
 * the host was asked.
 */
#include "engine/tools/js_runtime.h"

#include <gtest/gtest.h>

#include "app/logging.h"
#include "engine/tools/provision.h"
#include "platform/folders.h"
#include "platform/sha256.h"
#include "support/fake_release_host.h"
#include "support/fake_tool.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/zip_file.h"

namespace vd::engine::tools {
namespace {

namespace fs = std::filesystem;

// Serves both as the last part of the URL and as the name in the sums line, so the two must stay
// the same for the sum to be found.
constexpr std::string_view kArchive = "deno-x86_64-unknown-linux-gnu.zip";

// A portable folder without Deno, a search path holding only what a test puts there, and a release host whose
// archive each test chooses.
class JsRuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::override_exe_dir_for_testing(exe_.path());
    fs::create_directories(exe_ / "bin");
    env_.set("PATH", (exe_ / "bin").string());
    // A proxy set on the machine would otherwise join the download candidates and could divert
    // requests meant for the loopback host.
    for (const char* name : {"HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "http_proxy", "https_proxy", "all_proxy"}) {
      env_.unset(name);
    }
  }
  void TearDown() override { platform::override_exe_dir_for_testing({}); }

  // Serves `archive` with a published sum for `published` (the archive itself unless told otherwise).
  void serve(const std::string& archive, const std::optional<std::string>& published = std::nullopt) {
    const std::string path = fmt::format("/deno/{}", kArchive);
    host_.add(path, archive);
    // The sum is taken from `published` when it is given, so a test can serve one archive with the
    // sum of another and have verification fail.
    host_.add(path + ".sha256sum",
              fmt::format("{}  {}\n", platform::sha256_hex(published.value_or(archive)), kArchive));
    host_.start();
    // With no mirrors and no local proxies there is one URL form and one direct connection, so a
    // failing download ends after its own few tries.
    override_tool_sources_for_testing({.ytdlp_url = host_.url("/missing"),
                                       .ytdlp_sums_url = host_.url("/missing"),
                                       .deno_url = host_.url(path),
                                       .deno_sums_url = host_.url(path + ".sha256sum"),
                                       .mirror_prefixes = {},
                                       .local_proxies = {}});
  }

  fs::path deno_folder() const { return exe_ / "3rd" / "deno"; }

  test::TempDir exe_;
  test::ScopedEnv env_;
  test::FakeReleaseHost host_;
  // Above the size a Deno program must exceed, so an unpacked copy is accepted as valid.
  const std::string deno_binary_ = test::release_body(1'200'000, 'd');
};

TEST_F(JsRuntimeTest, InstalledDenoIsUsedWithoutAnyDownload) {
  // The host is running although nothing should reach it; that way an empty hits() shows that no
  // request was made.
  serve("unused");
  test::write_file(deno_folder() / "deno", deno_binary_);
  EXPECT_EQ(youtube_js_runtime(), "deno:" + (deno_folder() / "deno").string());
  EXPECT_TRUE(host_.hits().empty());
}

TEST_F(JsRuntimeTest, DenoOnTheSearchPathIsPassedByName) {
  serve("unused");
  test::write_version_tool(exe_ / "bin", "deno", "deno 1.40.0");
  const test::LogCapture log;
  // The name after the colon is the bare one, not a full path, when the program is found through
  // PATH.
  EXPECT_EQ(youtube_js_runtime(), "deno:deno");
  EXPECT_EQ(log.lines_of(log::targets::kTools), (std::vector<std::string>{"[INFO] YouTube JS runtime: deno:deno"}));
  EXPECT_TRUE(host_.hits().empty());
}

TEST_F(JsRuntimeTest, TooSmallDenoIsReplacedByAFreshInstallation) {
  serve(test::zip_bytes({{"deno", deno_binary_, 0755}}));
  // Exactly 1,000,000 bytes is still too small, because the size rule for Deno asks for more than
  // the floor.
  test::write_file(deno_folder() / "deno", std::string(1'000'000, 'x'));
  test::write_file(deno_folder() / "leftover", "from a broken installation");

  const test::LogCapture log;
  EXPECT_EQ(youtube_js_runtime(), "deno:" + (deno_folder() / "deno").string());
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both 1.2 MB strings on a mismatch.
  EXPECT_TRUE(test::read_file(deno_folder() / "deno") == deno_binary_);
  // The old folder has to be cleared before unpacking; unpacking over it would leave this file
  // among the new ones.
  EXPECT_FALSE(fs::exists(deno_folder() / "leftover"));
  EXPECT_FALSE(fs::exists(exe_ / "3rd" / "_download" / "deno.zip"));
  EXPECT_NE(fs::status(deno_folder() / "deno").permissions() & fs::perms::owner_exec, fs::perms::none);
  const auto lines = log.lines_of(log::targets::kTools);
  EXPECT_NE(std::ranges::find(lines, "[INFO] Deno ready at " + (deno_folder() / "deno").string()), lines.end())
      << testing::PrintToString(lines);
}

TEST_F(JsRuntimeTest, ArchiveWithoutTheBinaryFallsBackToNode) {
  // The entry is over a million bytes so that the download gets past its size floor and the
  // failure comes from what was unpacked.
  serve(test::zip_bytes({{"README.md", test::release_body(1'100'000, 'r')}}));
  test::write_version_tool(exe_ / "bin", "node", "v18.19.0");
  const test::LogCapture log;
  EXPECT_EQ(youtube_js_runtime(), "node");
  const auto lines = log.lines_of(log::targets::kTools);
  const std::string expected = fmt::format(
      "[WARN] Deno unavailable (Deno extracted but binary missing/invalid under {}); trying node for YouTube JS "
      "challenges",
      deno_folder().string());
  EXPECT_NE(std::ranges::find(lines, expected), lines.end()) << testing::PrintToString(lines);
  // The archive stays on disk after this failure, whereas a successful installation removes it.
  EXPECT_TRUE(fs::exists(exe_ / "3rd" / "_download" / "deno.zip"));
}

TEST_F(JsRuntimeTest, TamperedArchiveIsNeverUnpacked) {
  serve(test::zip_bytes({{"deno", deno_binary_, 0755}}), "the archive that was published");
  const test::LogCapture log;
  // There is no node on the search path here, so a refused Deno leaves no runtime at all.
  EXPECT_EQ(youtube_js_runtime(), std::nullopt);
  EXPECT_FALSE(fs::exists(deno_folder() / "deno"));
  const auto lines = log.lines_of(log::targets::kTools);
  EXPECT_NE(std::ranges::find_if(lines, [](const std::string& line) {
              return line.starts_with("[WARN] Deno unavailable (Downloaded file failed verification");
            }),
            lines.end())
      << testing::PrintToString(lines);
}

TEST_F(JsRuntimeTest, ArchiveEscapingItsFolderIsRefused) {
  // Counted from 3rd/deno, "../../planted" lands in the executable folder; from one folder deeper
  // it would land in 3rd. Both places are checked below. The valid deno entry beside it must not
  // rescue the archive.
  serve(test::zip_bytes({{"../../planted", "x"}, {"deno", deno_binary_, 0755}}));
  const test::LogCapture log;
  EXPECT_EQ(youtube_js_runtime(), std::nullopt);
  EXPECT_FALSE(fs::exists(exe_ / "planted"));
  EXPECT_FALSE(fs::exists(exe_ / "3rd" / "planted"));
  const auto lines = log.lines_of(log::targets::kTools);
  EXPECT_NE(std::ranges::find_if(lines, [](const std::string& line) {
              return line.starts_with("[WARN] Deno unavailable (Failed to extract Deno: Archive entry escapes");
            }),
            lines.end())
      << testing::PrintToString(lines);
}

}  // namespace
}  // namespace vd::engine::tools
