/*
 * Checks that a JSON file is replaced as a whole or not at all. Each test gets a new folder, calls
 * write_json_atomic and then looks at the target's content, the error kind and the names left in
 * the folder. Listing the folder finds a leftover temporary file whatever its name is, so the
 * tests do not depend on how such files are named.
 */
#include "app/json_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace vd::app {
namespace {

namespace fs = std::filesystem;

class JsonFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "vd-json-file-XXXXXX").string();
    // mkdtemp writes the final name over the X characters in place, so the pattern has to be a
    // modifiable string and is the folder's path afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  static std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
  }

  // The order of a directory listing is unspecified; the callers compare with a single name, so
  // they need no sorting.
  std::vector<std::string> entries(const fs::path& folder) const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    return names;
  }

  fs::path dir_;
};

TEST_F(JsonFileTest, CreatesFoldersAndReplacesTheFileLeavingNoTemporary) {
  fs::path target = dir_ / "a" / "b" / "tasks.json";
  // Neither "a" nor "b" exists yet, so this first write has to make both folders.
  ASSERT_TRUE(write_json_atomic(target, "[]"));
  EXPECT_EQ(read(target), "[]");
  ASSERT_TRUE(write_json_atomic(target, "[\n  1\n]"));
  EXPECT_EQ(read(target), "[\n  1\n]");
  EXPECT_EQ(entries(target.parent_path()), std::vector<std::string>{"tasks.json"});
}

// A temporary file left by a crash is neither read nor written into.
TEST_F(JsonFileTest, LeavesAStaleTemporaryFileAlone) {
  fs::path target = dir_ / "captured.json";
  std::ofstream(dir_ / "captured.json.tmp") << "stale";
  ASSERT_TRUE(write_json_atomic(target, "{}"));
  EXPECT_EQ(read(target), "{}");
  EXPECT_EQ(read(dir_ / "captured.json.tmp"), "stale");
}

// Writers running at once each go through a file of their own: every write succeeds and the target always holds
// one whole text.
TEST_F(JsonFileTest, ConcurrentWritersNeverShareATemporaryFile) {
  fs::path target = dir_ / "config.json";
  std::vector<std::string> texts;
  // Each text has its own letter and length, from 4096 to 32768 characters, so a mixed or cut-off
  // file equals none of them.
  for (int writer = 0; writer < 8; ++writer) texts.push_back(std::string(4096 * (writer + 1), 'a' + writer));
  for (int round = 0; round < 20; ++round) {
    std::vector<std::jthread> writers;
    // An array of bool gives each thread an object of its own to write. A std::vector<bool> packs
    // its flags into shared words, which would be a data race.
    std::array<bool, 8> written{};
    for (int writer = 0; writer < 8; ++writer) {
      writers.emplace_back([&, writer] { written[writer] = write_json_atomic(target, texts[writer]).has_value(); });
    }
    // Destroying a jthread joins it, so all writes have ended before the flags and the target are
    // read.
    writers.clear();
    for (bool one : written) ASSERT_TRUE(one) << "round " << round;
    EXPECT_NE(std::ranges::find(texts, read(target)), texts.end()) << "round " << round;
    EXPECT_EQ(entries(dir_), std::vector<std::string>{"config.json"});
  }
}

TEST_F(JsonFileTest, FailedRenameKeepsTheOldFileAndRemovesTheTemporary) {
  // A folder in the target's place cannot be replaced by a file.
  fs::path target = dir_ / "blocked.json";
  fs::create_directory(target);
  std::ofstream(target / "inside") << "kept";
  auto saved = write_json_atomic(target, "[]");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind(), ErrorKind::Io);
  EXPECT_EQ(read(target / "inside"), "kept");
  EXPECT_EQ(entries(dir_), std::vector<std::string>{"blocked.json"});
}

TEST_F(JsonFileTest, UnwritableFolderIsAnIoErrorAndTheTargetStays) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  fs::path target = dir_ / "tasks.json";
  std::ofstream(target) << "old";
  // Without write permission on the folder no entry can be created or renamed in it, although the
  // target itself can still be read.
  fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
  auto saved = write_json_atomic(target, "[]");
  // Restored before the assertions, since a failing one leaves the test at once and TearDown must
  // still be able to delete the folder.
  fs::permissions(dir_, fs::perms::owner_all);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind(), ErrorKind::Io);
  EXPECT_EQ(read(target), "old");
}

TEST_F(JsonFileTest, ValueThatCannotBeWrittenIsAJsonErrorAndTouchesNothing) {
  fs::path target = dir_ / "paths.json";
  std::ofstream(target) << "old";
  // The path is not valid UTF-8, so the failure comes from serializing the value and not from the
  // file system.
  auto saved = write_json_atomic(target, std::vector<fs::path>{fs::path("bad\xFF")});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind(), ErrorKind::Json);
  EXPECT_EQ(saved.error().display(), "JSON error: path contains invalid UTF-8 characters");
  EXPECT_EQ(read(target), "old");
  EXPECT_EQ(entries(dir_), std::vector<std::string>{"paths.json"});
}

}  // namespace
}  // namespace vd::app
