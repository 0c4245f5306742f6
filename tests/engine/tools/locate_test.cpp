/*
 * Checks where each external tool is looked for and what counts as a working one. A copy in the
 * tools folder is taken by its path, then a program on the search path by its bare name if it
 * answers the version question, and otherwise the path where the tool would belong is returned
 * although nothing is there. The fixture redirects both the executable folder and PATH, so a test
 * controls what can be found by writing small scripts into tools() or bin(). Later tests cover
 * time limits, cancel tokens and the size rule for Deno.
 */
#include "engine/tools/locate.h"

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "platform/folders.h"
#include "support/fake_tool.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace vd::engine::tools {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// An executable folder with its (initially missing) tools folder, and a search path of our own so that the
// machine's real tools stay out of sight unless a test puts them there.
class LocateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The 3rd folder is deliberately not created, so tests start from a portable folder without
    // any tools.
    platform::override_exe_dir_for_testing(root_.path() / "app");
    fs::create_directories(root_.path() / "app");
    fs::create_directories(bin());
    env_.set("PATH", bin().string());
  }
  void TearDown() override { platform::override_exe_dir_for_testing({}); }

  fs::path tools() const { return root_.path() / "app" / "3rd"; }
  fs::path bin() const { return root_.path() / "bin"; }
  void use_search_path(const std::string& path) { env_.set("PATH", path); }

  test::TempDir root_;
  test::ScopedEnv env_;
};

TEST_F(LocateTest, NothingAnywhereGivesEachToolsOwnPlace) {
  EXPECT_EQ(tools_dir(), tools());
  // Asking for the folder's path must not create it.
  EXPECT_FALSE(fs::exists(tools()));
  EXPECT_EQ(ytdlp_path(), tools() / "yt-dlp" / "yt-dlp");
  EXPECT_EQ(ffmpeg_path(), tools() / "ffmpeg" / "ffmpeg");
  EXPECT_EQ(ffprobe_path(), tools() / "ffprobe" / "ffprobe");
  EXPECT_EQ(deno_path(), tools() / "deno" / "deno");
  // The path returned by ffmpeg_path() is just a default here, so there is no location and ffmpeg
  // is not usable.
  EXPECT_EQ(ffmpeg_location(), std::nullopt);
  EXPECT_FALSE(ffmpeg_usable());
}

TEST_F(LocateTest, ToolsFolderCandidatesInOrderAndOnlyFiles) {
  struct Case {
    const char* files;  // files created under 3rd, separated by '|'
    const char* folders;
    std::optional<const char*> found;  // relative to 3rd
  };
  // The last case shows that neither a nested folder of another name nor the Windows file name is
  // a candidate here.
  const Case cases[] = {
      {"yt-dlp/yt-dlp", "", "yt-dlp/yt-dlp"},
      {"yt-dlp", "", "yt-dlp"},
      {"", "yt-dlp", std::nullopt},                // the empty folder a failed self-update leaves
      {"", "yt-dlp/yt-dlp", std::nullopt},         // a folder where the program should be
      {"other/yt-dlp|yt-dlp.exe", "", std::nullopt},
  };
  for (const auto& c : cases) {
    // The cases share one tools folder, and a file left from one case would block a folder of the
    // same name in the next.
    fs::remove_all(tools());
    for (const auto& [list, is_file] : {std::pair{c.files, true}, std::pair{c.folders, false}}) {
      std::string_view rest = list;
      while (!rest.empty()) {
        const auto bar = rest.find('|');
        // Without a '|' the position is npos and substr takes all that is left. For
        // "other/yt-dlp|yt-dlp.exe" the bar is at 12: the first round takes "other/yt-dlp", the
        // second "yt-dlp.exe", and then the rest is empty.
        const auto item = rest.substr(0, bar);
        if (is_file) {
          test::write_version_tool(tools(), std::string(item), "1.0");
        } else {
          fs::create_directories(tools() / item);
        }
        rest = bar == std::string_view::npos ? "" : rest.substr(bar + 1);
      }
    }
    const auto found = find_in_tools_dir("yt-dlp");
    if (c.found) {
      EXPECT_EQ(found, tools() / *c.found) << c.files << " / " << c.folders;
    } else {
      EXPECT_EQ(found, std::nullopt) << c.files << " / " << c.folders;
    }
  }
}

TEST_F(LocateTest, AToolsFolderCopyWinsOverTheSearchPath) {
  test::write_version_tool(bin(), "yt-dlp", "2023.03.04");
  EXPECT_EQ(ytdlp_path(), "yt-dlp");
  test::write_version_tool(tools() / "yt-dlp", "yt-dlp", "2024.01.01");
  // The search path copy had already answered; a kept answer must not outrank a copy that appears
  // in the tools folder.
  EXPECT_EQ(ytdlp_path(), tools() / "yt-dlp" / "yt-dlp");
}

TEST_F(LocateTest, AnEmptyToolFolderFallsThroughToTheSearchPath) {
  fs::create_directories(tools() / "yt-dlp");
  EXPECT_EQ(ytdlp_path(), tools() / "yt-dlp" / "yt-dlp");
  test::write_version_tool(bin(), "yt-dlp", "2023.03.04");
  // The earlier miss must not be remembered, or the program that has since appeared on the search
  // path would stay unseen.
  EXPECT_EQ(ytdlp_path(), "yt-dlp");
}

TEST_F(LocateTest, AKeptAnswerWinsOverATrippedToken) {
  test::write_version_tool(bin(), "yt-dlp", "2024.01.01");
  platform::CancelToken tripped;
  tripped.cancel();
  EXPECT_FALSE(tool_responds("yt-dlp", tripped)) << "nothing kept yet: a tripped token asks nothing";
  // This succeeds because the refusal above was not kept as the tool's answer; from here on there
  // is one to reuse.
  ASSERT_TRUE(tool_responds("yt-dlp"));
  // The kept answer is given before the token matters, so callers that are being cancelled still
  // see a known tool.
  EXPECT_TRUE(tool_responds("yt-dlp", tripped));
  EXPECT_EQ(tool_version("yt-dlp", tripped), "2024.01.01");
  EXPECT_EQ(ytdlp_path(tripped), "yt-dlp");
}

TEST_F(LocateTest, FfmpegAndFfprobeAreAskedWithSingleDashVersion) {
  // A program that refuses "-version" but answers "--version" is not ffmpeg.
  test::write_version_tool(bin(), "ffmpeg", "ffmpeg version 5.1", 0, "--version");
  // The question depends on the tool's name: yt-dlp is asked with two dashes, ffmpeg with one.
  EXPECT_FALSE(tool_responds("ffmpeg"));
  EXPECT_EQ(ffmpeg_path(), tools() / "ffmpeg" / "ffmpeg");

  // Rewriting the file also drops the failure kept for the previous script.
  test::write_version_tool(bin(), "ffmpeg", "ffmpeg version 5.1", 0, "-version");
  test::write_version_tool(bin(), "ffprobe", "ffprobe version 5.1", 0, "-version");
  EXPECT_TRUE(tool_responds("ffmpeg"));
  EXPECT_EQ(ffmpeg_path(), "ffmpeg");
  EXPECT_EQ(ffprobe_path(), "ffprobe");
  EXPECT_EQ(ffmpeg_location(), std::nullopt);
  EXPECT_TRUE(ffmpeg_usable());
}

TEST_F(LocateTest, DebiansRealToolsAnswer) {
  // Leaves the scripts folder out of the search path, so this test needs ffmpeg, ffprobe and
  // yt-dlp installed in /usr/bin.
  use_search_path("/usr/bin");
  EXPECT_TRUE(tool_responds("ffmpeg"));
  EXPECT_TRUE(tool_responds("ffprobe"));
  EXPECT_TRUE(tool_responds("/usr/bin/ffmpeg"));
  EXPECT_TRUE(tool_responds("yt-dlp"));
  EXPECT_EQ(ffmpeg_path(), "ffmpeg");
  const auto version = tool_version("yt-dlp");
  ASSERT_TRUE(version.has_value());
  EXPECT_FALSE(version->empty());
  EXPECT_NE(version->back(), '\n');
}

TEST_F(LocateTest, FfmpegLocationIsTheFolderOfALocatedCopy) {
  struct Case {
    const char* ffmpeg_at;  // relative to 3rd
    const char* location;   // relative to the executable folder
  };
  // The location is the parent folder of the program found, so the flat layout gives 3rd itself.
  const Case cases[] = {{"ffmpeg/ffmpeg", "3rd/ffmpeg"}, {"ffmpeg", "3rd"}};
  for (const auto& c : cases) {
    fs::remove_all(tools());
    test::write_version_tool(tools(), c.ffmpeg_at, "ffmpeg version 5.1", 0, "-version");
    EXPECT_EQ(ffmpeg_location(), root_.path() / "app" / c.location) << c.ffmpeg_at;
    EXPECT_TRUE(ffmpeg_usable()) << c.ffmpeg_at;
  }
}

TEST_F(LocateTest, AnFfmpegFolderWithOnlyFfprobe) {
  test::write_version_tool(tools() / "ffmpeg", "ffprobe", "ffprobe version 5.1", 0, "-version");
  // The folder named ffmpeg exists here, but a folder is not accepted as the program.
  EXPECT_EQ(find_in_tools_dir("ffmpeg"), std::nullopt);
  EXPECT_EQ(ffmpeg_path(), tools() / "ffmpeg" / "ffmpeg");
  EXPECT_EQ(ffmpeg_location(), std::nullopt);
  EXPECT_EQ(ffprobe_path(), tools() / "ffmpeg" / "ffprobe");
}

TEST_F(LocateTest, FfprobeCandidatesInOrder) {
  // The places are filled from the weakest to the strongest, so each new copy has to win over
  // those already there.
  test::write_version_tool(bin(), "ffprobe", "ffprobe version 5.1", 0, "-version");
  EXPECT_EQ(ffprobe_path(), "ffprobe");
  test::write_version_tool(tools(), "ffprobe", "x", 0, "-version");
  EXPECT_EQ(ffprobe_path(), tools() / "ffprobe");
  // A file and a folder cannot share the name 3rd/ffprobe, so the flat copy has to go before the
  // nested one can be written.
  fs::remove(tools() / "ffprobe");
  test::write_version_tool(tools() / "ffprobe", "ffprobe", "x", 0, "-version");
  EXPECT_EQ(ffprobe_path(), tools() / "ffprobe" / "ffprobe");
  test::write_version_tool(tools() / "ffmpeg", "ffprobe", "x", 0, "-version");
  EXPECT_EQ(ffprobe_path(), tools() / "ffmpeg" / "ffprobe");
}

TEST_F(LocateTest, DenoPlacesAndTheSizeRule) {
  fs::create_directories(tools() / "deno" / "deno");  // a folder where the program should be
  EXPECT_EQ(deno_path(), tools() / "deno" / "deno");
  EXPECT_FALSE(is_valid_deno_executable(deno_path()));

  fs::remove_all(tools());
  fs::create_directories(tools());
  // Growing the empty script with resize_file fills it with zero bytes, which is enough because
  // the rule looks at the size and does not start the program.
  fs::resize_file(test::write_script(tools(), "deno", ""), kMinToolFileSize + 1);
  EXPECT_EQ(deno_path(), tools() / "deno");
  EXPECT_TRUE(is_valid_deno_executable(deno_path()));

  fs::remove(tools() / "deno");
  const auto own = test::write_script(tools() / "deno", "deno", "");
  // The floor itself is too small and one byte more is enough. deno_path() returns the file in
  // both cases, so its result needs the separate validity check.
  fs::resize_file(own, kMinToolFileSize);
  EXPECT_EQ(deno_path(), own);
  EXPECT_FALSE(is_valid_deno_executable(own));
  fs::resize_file(own, kMinToolFileSize + 1);
  EXPECT_TRUE(is_valid_deno_executable(own));
  EXPECT_FALSE(is_valid_deno_executable(tools() / "missing"));
}

TEST_F(LocateTest, AnsweringMeansExitCodeZeroWithinTheLimit) {
  struct Case {
    const char* body;
    bool responds;
    std::optional<std::string> version;
  };
  // Surrounding blanks are trimmed, a failing exit code voids the output, and silence is a
  // response without a version. The shell's printf turns \377 into the byte 0xFF, which is not
  // valid UTF-8 and comes back as U+FFFD. Text on stderr is no version, and the sleep outlasts the
  // 300 ms limit.
  const Case cases[] = {
      {"echo '  2023.03.04  '", true, "2023.03.04"},
      {"echo 2023.03.04; exit 1", false, std::nullopt},
      {"exit 0", true, std::nullopt},
      {"printf 'v\\377'", true, "v\uFFFD"},
      {"echo only-on-stderr >&2", true, std::nullopt},
      {"exec /bin/sleep 300", false, std::nullopt},
  };
  for (const auto& c : cases) {
    // The same file is rewritten for every case, so this also relies on answers being dropped when
    // the file changes.
    const auto tool = test::write_script(bin(), "tool", c.body).string();
    EXPECT_EQ(tool_responds(tool, {}, 300ms), c.responds) << c.body;
    EXPECT_EQ(tool_version(tool, {}, 300ms), c.version) << c.body;
  }
  EXPECT_FALSE(tool_responds("vd-no-such-program"));
  EXPECT_EQ(tool_version("vd-no-such-program"), std::nullopt);
}

}  // namespace
}  // namespace vd::engine::tools
