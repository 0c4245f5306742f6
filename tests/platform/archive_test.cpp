/*
 * Runs archive extraction against zip files built on the spot, in a scratch folder made anew for
 * each test. Archives sit directly in that folder and are unpacked into its "out" subfolder, so an
 * entry that climbs out lands where the test can look for it. The tests cover normal unpacking,
 * entries that must be refused, a link already present in the destination, and unreadable input.
 */
#include "platform/archive.h"

#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/zip_file.h"

namespace vd::platform {
namespace {

namespace fs = std::filesystem;

using Entry = test::ZipEntry;
using test::write_zip;

// A file that can't be opened reads as an empty string, so comparing with non-empty text also
// proves that the file exists.
std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class ExtractArchive : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time apart. The folder is removed
    // first because an earlier run with the same id may have left files behind.
    root_ = fs::temp_directory_path() / ("archive_test_" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "out");
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path root_;
};

TEST_F(ExtractArchive, UnpacksFilesFoldersAndTheExecutableBit) {
  // The list has no entry for "docs" itself, so unpacking the readme also depends on its parent
  // folder being created.
  write_zip(root_ / "a.zip", {{"deno", "binary", 0755}, {"docs/readme.txt", "hello"}});
  const auto result = extract_archive(root_ / "a.zip", root_ / "out");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(read_file(root_ / "out" / "deno"), "binary");
  EXPECT_EQ(read_file(root_ / "out" / "docs" / "readme.txt"), "hello");
  EXPECT_NE(fs::status(root_ / "out" / "deno").permissions() & fs::perms::owner_exec, fs::perms::none);
}

TEST_F(ExtractArchive, RefusesEntriesThatLeaveTheDestination) {
  struct Case {
    std::string_view label;
    Entry entry;
    // A relative path is taken from root_, not from "out": "../escaped" unpacked into out would
    // appear as root_/escaped.
    fs::path must_not_exist;
  };
  const std::vector<Case> cases{
      {"parent steps", {"../escaped", "x"}, "escaped"},
      {"nested parent steps", {"sub/../../escaped", "x"}, "escaped"},
      {"absolute name", {(fs::path("/") / "tmp" / "abs_escaped_vd").string(), "x"}, "/tmp/abs_escaped_vd"},
      {"link out by steps", {"up", "", 0777, "../.."}, "out/up"},
      {"link to an absolute path", {"etc", "", 0777, "/etc"}, "out/etc"},
  };
  for (const auto& [label, entry, must_not_exist] : cases) {
    write_zip(root_ / "bad.zip", {entry});
    const auto result = extract_archive(root_ / "bad.zip", root_ / "out");
    ASSERT_FALSE(result) << label;
    EXPECT_FALSE(result.error().empty()) << label;
    const fs::path checked = must_not_exist.is_absolute() ? must_not_exist : root_ / must_not_exist;
    // symlink_status looks at the link itself, so a link left behind is found even when its target
    // doesn't exist.
    EXPECT_FALSE(fs::exists(fs::symlink_status(checked))) << label;
  }
}

TEST_F(ExtractArchive, NoWritingThroughALinkAlreadyInTheDestination) {
  fs::create_directories(root_ / "elsewhere");
  // The link leads to a real folder, so a write that followed it would succeed and leave "planted"
  // there for the check to find.
  fs::create_directory_symlink(root_ / "elsewhere", root_ / "out" / "linked");
  write_zip(root_ / "through.zip", {{"linked/planted", "x"}});
  // The link is either refused or replaced by a real folder; the file never lands where it points.
  const auto result = extract_archive(root_ / "through.zip", root_ / "out");
  EXPECT_FALSE(fs::exists(root_ / "elsewhere" / "planted"));
  if (result) {
    EXPECT_FALSE(fs::is_symlink(root_ / "out" / "linked"));
    EXPECT_EQ(read_file(root_ / "out" / "linked" / "planted"), "x");
  }
}

TEST_F(ExtractArchive, NotAnArchiveOrMissingFile) {
  // The temporary stream closes at the end of this statement, so the text is on disk before
  // extraction opens the file.
  std::ofstream(root_ / "junk.zip") << "this is not an archive at all";
  EXPECT_FALSE(extract_archive(root_ / "junk.zip", root_ / "out"));
  EXPECT_FALSE(extract_archive(root_ / "missing.zip", root_ / "out"));
}

}  // namespace
}  // namespace vd::platform
