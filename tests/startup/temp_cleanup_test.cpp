/*
 * Checks what the exit cleanup deletes from the temporary folder and from the tool download area,
 * and what it logs. One table of names, each with its expected fate, is laid out on disk by fill()
 * and compared after the cleanup. TEMP, TMP and the executable's folder are pointed at temporary
 * directories, so each test decides which folder the cleanup sees.
 */
#include "startup/temp_cleanup.h"

#include <array>
#include <filesystem>
#include <string_view>

#include <gtest/gtest.h>

#include "platform/folders.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace vd::startup {
namespace {

namespace fs = std::filesystem;

// `folder` tells what is created under the name, `removed` whether the cleanup must delete it.
struct Entry {
  std::string_view name;
  bool folder;
  bool removed;
};

// Name and kind must both fit, and case counts: `ffmpeg-release.zip` goes as a file, but a folder
// named `ffmpeg-release-dir.zip` stays; `ffmpeg-extract-1234` goes as a folder, but the file
// `ffmpeg-extract.txt` stays.
constexpr std::array<Entry, 10> kEntries{{
    {"ffmpeg-release-essentials.zip", false, true},
    {"ffmpeg-release.zip", false, true},
    {"ffmpeg-release-essentials.ZIP", false, false},
    {"ffmpeg-release-dir.zip", true, false},
    {"ffmpeg-extract-1234", true, true},
    {"ffmpeg-extract", true, true},
    {"ffmpeg-extract.txt", false, false},
    {"FFMPEG-release.zip", false, false},
    {"Ffmpeg-extract-1", true, false},
    {"ffmpeg.zip", false, false},
}};

void fill(const fs::path& folder) {
  for (const auto& entry : kEntries) {
    if (entry.folder) {
      // Nested and not empty, so only a recursive delete can remove the folder.
      fs::create_directories(folder / entry.name / "inner");
      test::write_file(folder / entry.name / "inner" / "part.bin", "x");
    } else {
      test::write_file(folder / entry.name, "x");
    }
  }
}

class TempCleanupTest : public ::testing::Test {
 protected:
  TempCleanupTest() { platform::override_exe_dir_for_testing(exe_.path()); }
  ~TempCleanupTest() override { platform::override_exe_dir_for_testing({}); }

  // Opened before any test changes TEMP or TMP, which also name where the test log lives.
  test::LogCapture opened_log_;
  test::TempDir exe_;
  test::TempDir temp_;
  test::TempDir tmp_;
  test::ScopedEnv env_;
};

TEST_F(TempCleanupTest, DeletesOnlyTheLeftoversOfTheTemporaryFolder) {
  fill(temp_.path());
  // The same entries in both folders, so a cleanup that also visited TMP would be noticed.
  fill(tmp_.path());
  env_.set("TEMP", temp_.path().string()).set("TMP", tmp_.path().string());
  cleanup_temp_files();
  for (const auto& entry : kEntries) {
    EXPECT_EQ(fs::exists(temp_ / entry.name), !entry.removed) << entry.name;
    EXPECT_TRUE(fs::exists(tmp_ / entry.name)) << "TMP is not looked at while TEMP is set: " << entry.name;
  }
}

TEST_F(TempCleanupTest, FallsBackToTmpOnlyWhenTempIsUnset) {
  fill(tmp_.path());
  env_.unset("TEMP").set("TMP", tmp_.path().string());
  cleanup_temp_files();
  EXPECT_FALSE(fs::exists(tmp_ / "ffmpeg-release.zip"));
  EXPECT_FALSE(fs::exists(tmp_ / "ffmpeg-extract-1234"));
}

TEST_F(TempCleanupTest, EmptyOrNonFolderTempClearsNothingButTheToolArea) {
  fill(tmp_.path());
  test::write_file(temp_ / "not-a-folder", "x");
  // An empty TEMP still counts as set: neither value makes the cleanup fall back to TMP.
  for (const std::string& temp : {std::string(), (temp_ / "not-a-folder").string()}) {
    // Created anew on each pass, because the pass before has deleted `_download`.
    fs::create_directories(exe_ / "3rd" / "_download" / "yt-dlp.part");
    env_.set("TEMP", temp).set("TMP", tmp_.path().string());
    // Opened inside the loop, so the exact comparison sees the lines of this pass only.
    test::LogCapture log;
    cleanup_temp_files();
    EXPECT_TRUE(fs::exists(tmp_ / "ffmpeg-release.zip")) << temp;
    EXPECT_FALSE(fs::exists(exe_ / "3rd" / "_download")) << temp;
    // Only `_download` is deleted, not its parent folder.
    EXPECT_TRUE(fs::exists(exe_ / "3rd")) << temp;
    EXPECT_EQ(log.lines_of("video_downloader_lib"),
              (std::vector<std::string>{"[INFO] Cleaning up temporary files on exit...",
                                        "[INFO] Removed 3rd/_download temp directory",
                                        "[INFO] Temporary file cleanup complete."}))
        << temp;
  }
}

TEST_F(TempCleanupTest, MissingToolAreaLogsOnlyTheFirstAndLastLines) {
  // TEMP is an empty folder and no `3rd` folder exists, so there is nothing to report between the
  // two lines.
  env_.set("TEMP", temp_.path().string());
  test::LogCapture log;
  cleanup_temp_files();
  EXPECT_EQ(log.lines_of("video_downloader_lib"),
            (std::vector<std::string>{"[INFO] Cleaning up temporary files on exit...",
                                      "[INFO] Temporary file cleanup complete."}));
}

}  // namespace
}  // namespace vd::startup
