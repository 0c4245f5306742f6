/*
 * Pins down the sync bundle's file format and the reading and writing of bundle files. The form
 * tests compare serialized text with golden files and read it back; the read tests feed old,
 * broken, unreadable and oversized files to read_sync_bundle and check the error kind and wording.
 * The write tests use the fixture's temporary data folder and read back what write_sync_bundle
 * produced, so the limits on both sides have to agree. A bundle that reading would refuse must be
 * refused on writing as well, with no file left behind.
 */
#include "service/sync/sync_bundle.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/peak_memory.h"
#include "support/temp_dir.h"
#include "sync_fixture.h"

namespace vd::service::sync {
namespace {

namespace fs = std::filesystem;
using records::json::Layout;
using test_support::fixture;
using test_support::sample_bundle;
using test_support::SyncTest;

TEST(SyncBundleForm, PrettyAndCompactFormsMatchTheGoldenFilesByteForByte) {
  const auto bundle = sample_bundle();
  EXPECT_EQ(*bundle.serialize(Layout::Pretty), vd::test::read_file(fixture("bundle_pretty.json")));
  EXPECT_EQ(*bundle.serialize(Layout::Compact), vd::test::read_file(fixture("bundle_compact.json")));
}

TEST(SyncBundleForm, EmptyListsAreWrittenOnTheKeysLineAndReadBackEqual) {
  auto bundle = sample_bundle();
  bundle.tasks.clear();
  bundle.captured.clear();
  const auto text = *bundle.serialize(Layout::Pretty);
  // A comma follows here because other keys come after `tasks`, while `captured` is the last key
  // and is followed directly by the closing brace, with no newline after it.
  EXPECT_NE(text.find("\n  \"tasks\": [],\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n  \"captured\": []\n}"), std::string::npos) << text;
  EXPECT_EQ(text.back(), '}');
  EXPECT_EQ(*SyncBundle::deserialize_text(text), bundle);
}

TEST(SyncBundleForm, ExportStampEndsInPlusZeroWithTheFractionItNeeds) {
  struct Case {
    records::json::UtcTime time;
    std::string_view text;
  };
  // The fraction is written in groups of three digits, as few as keep the value exact. 512000000
  // ns needs three digits, 512345000 needs six, and 512345600 is no multiple of 1000, so it gets
  // nine with its trailing zeros. A zero fraction drops the point too.
  static constexpr std::array kCases{
      Case{{1740821405, 0}, "2025-03-01T09:30:05+00:00"},
      Case{{1740821405, 512000000}, "2025-03-01T09:30:05.512+00:00"},
      Case{{1740821405, 512345000}, "2025-03-01T09:30:05.512345+00:00"},
      Case{{1740821405, 512345600}, "2025-03-01T09:30:05.512345600+00:00"},
  };
  for (const auto& c : kCases) EXPECT_EQ(format_exported_at(c.time), c.text) << c.text;
}

TEST(SyncBundleForm, BuiltBundleCarriesVersionOneTheProductAndNow) {
  const auto before = records::json::UtcTime::now();
  const auto bundle = build_sync_bundle({}, app::AppConfig{}, {});
  EXPECT_EQ(bundle.version, 1U);
  EXPECT_EQ(bundle.app, "RizuviDodizEdivededir");
  ASSERT_TRUE(bundle.exported_at.ends_with("+00:00")) << bundle.exported_at;
  const auto stamped = records::json::parse_rfc3339(bundle.exported_at);
  ASSERT_TRUE(stamped);
  // The stamp must lie between two clock readings. Whole seconds are compared, so the fraction
  // plays no part.
  EXPECT_GE(stamped->seconds, before.seconds);
  EXPECT_LE(stamped->seconds, records::json::UtcTime::now().seconds);
}

TEST(SyncBundleForm, ArrayOfSixValuesReadsLikeTheObject) {
  const auto bundle = sample_bundle();
  // The values stand by position: version, exported_at, app, tasks, settings, captured. They
  // repeat the sample bundle, so the result must equal it.
  const std::string array = "[1,\"2025-03-01T09:30:05.512345600+00:00\",\"RizuviDodizEdivededir\"," +
                            *records::json::to_compact(bundle.tasks) + "," +
                            *app::AppConfig::serialize(bundle.settings, Layout::Compact) + "," +
                            *records::json::to_compact(bundle.captured) + "]";
  EXPECT_EQ(*SyncBundle::deserialize_text(array), bundle);
  EXPECT_EQ(*SyncBundle::deserialize_bytes(array), bundle);
}

// A bundle file written in an old or broken shape: what reading it gives.
struct ReadCase {
  std::string_view file;
  // `Other` together with an empty message_part marks a file that reads successfully. With another
  // kind, an empty part means that the kind alone is checked.
  app::ErrorKind kind;
  std::string_view message_part;  // empty: read successfully
};

TEST(SyncBundleRead, OldAndBrokenFilesReadOrFailAsTheirKind) {
  // version2_missing_captured.json fails for its missing field and not for its version, so the
  // shape is judged before the version. The complete version2.json gets as far as the version
  // check.
  static constexpr std::array kCases{
      ReadCase{"version0_old.json", app::ErrorKind::Other, ""},
      ReadCase{"other_app_extra_key.json", app::ErrorKind::Other, ""},
      ReadCase{"version2.json", app::ErrorKind::Other, "Sync bundle version 2 is newer than supported (1)"},
      ReadCase{"version2_missing_captured.json", app::ErrorKind::Json, "missing field `captured`"},
      ReadCase{"missing_captured.json", app::ErrorKind::Json, "missing field `captured`"},
      ReadCase{"duplicate_version.json", app::ErrorKind::Json, "duplicate field `version`"},
      ReadCase{"version_negative.json", app::ErrorKind::Json, "invalid value"},
      ReadCase{"version_too_large.json", app::ErrorKind::Json, "invalid value"},
      ReadCase{"truncated.json", app::ErrorKind::Json, "EOF while parsing"},
      ReadCase{"trailing.json", app::ErrorKind::Json, "trailing characters"},
      ReadCase{"short_array.json", app::ErrorKind::Json, "struct SyncBundle with 6 elements"},
      ReadCase{"not_an_object.json", app::ErrorKind::Json, "expected struct SyncBundle"},
      ReadCase{"task_without_id.json", app::ErrorKind::Json, "missing field `id`"},
      ReadCase{"utf8_bom.json", app::ErrorKind::Json, ""},
      ReadCase{"utf16.json", app::ErrorKind::Io, ""},
  };
  for (const auto& c : kCases) {
    const auto read = read_sync_bundle(fixture(std::string(c.file)).string());
    if (c.kind == app::ErrorKind::Other && c.message_part.empty()) {
      EXPECT_TRUE(read) << c.file << ": " << read.error().debug();
      continue;
    }
    ASSERT_FALSE(read) << c.file;
    EXPECT_EQ(read.error().kind(), c.kind) << c.file << ": " << read.error().debug();
    // An empty message_part is found at position 0, so this passes for the byte order mark and
    // UTF-16 rows whatever their message says.
    EXPECT_NE(read.error().payload().find(c.message_part), std::string::npos) << c.file << ": " << read.error().debug();
  }
}

TEST(SyncBundleRead, OldBundleFillsMissingSettingsAndKeepsItsOwnStamps) {
  const auto read = read_sync_bundle(fixture("version0_old.json").string());
  ASSERT_TRUE(read) << read.error().debug();
  EXPECT_EQ(read->version, 0U);
  // The stamp is kept as plain text and not parsed on reading, so even this word passes through
  // unchanged.
  EXPECT_EQ(read->exported_at, "yesterday");
  EXPECT_EQ(read->settings.max_concurrent, 2U);
  // A setting the old file lacks takes the value of a default AppConfig.
  EXPECT_EQ(read->settings.subtitle_langs, app::AppConfig{}.subtitle_langs);
  ASSERT_EQ(read->tasks.size(), 1U);
  EXPECT_EQ(read->tasks[0].quality_policy, records::QualityPolicy::Flexible);
  EXPECT_TRUE(read->captured.empty());
}

TEST(SyncBundleRead, FileThatCannotBeReadIsAnIoErrorWithTheSystemsReason) {
  vd::test::TempDir dir;
  // A socket in the folder: it exists, but opening it for reading fails with its own reason.
  const auto socket_path = dir / "bundle.sock";
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The address starts zeroed and the copy stops one byte short of the array, so the path stays
  // null-terminated.
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof(address.sun_path) - 1);
  // Binding creates the socket's entry in the folder. No listen call is needed, because the test
  // just tries to open the path as a file.
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  struct Case {
    fs::path path;
    std::string_view message;
  };
  const std::array cases{
      Case{dir / "absent.json", "No such file or directory (os error 2)"},
      Case{dir.path(), "Is a directory (os error 21)"},
      Case{socket_path, "No such device or address (os error 6)"},
  };
  for (const auto& c : cases) {
    const auto read = read_sync_bundle(c.path.string());
    ASSERT_FALSE(read) << c.path;
    EXPECT_EQ(read.error().kind(), app::ErrorKind::Io) << c.path;
    EXPECT_EQ(read.error().payload(), c.message) << c.path;
  }
  ::close(listener);
}

TEST(SyncBundleRead, FileOverTheBoundIsRefusedWithoutReadingPastIt) {
  vd::test::TempDir dir;
  // A file whose size says so (sparse: it takes no room), and one that never ends.
  const auto huge = dir / "huge.json";
  vd::test::write_file(huge, "{");
  // One byte over the limit is the smallest size that has to be refused.
  fs::resize_file(huge, kBundleByteLimit + 1);
  struct Case {
    fs::path path;
    // Upper bound on how much the peak resident memory may rise during the read.
    std::uint64_t grows_less_than;
  };
  // The sparse file can be refused from its size, so it gets a tight 64 MiB allowance, far below
  // the file's own size. /dev/zero reports no such size and has to be read until the limit is
  // passed, so its allowance is twice the limit.
  const std::array cases{Case{huge, std::uint64_t{64} << 20}, Case{"/dev/zero", 2 * kBundleByteLimit}};
  for (const auto& c : cases) {
    // A peak never falls by itself. Without the reset, memory used earlier in the process could
    // hide the growth caused by this read.
    ASSERT_TRUE(vd::test::reset_peak_resident_bytes());
    const auto before = vd::test::peak_resident_bytes();
    const auto read = read_sync_bundle(c.path.string());
    const auto grown = vd::test::peak_resident_bytes() - before;
    ASSERT_FALSE(read) << c.path;
    EXPECT_EQ(read.error(), app::AppError::other("Sync bundle refused: the file is larger than 256 MiB"))
        << c.path << ": " << read.error().debug();
    // Sanitizers add memory of their own, which would make the growth meaningless.
    if (!vd::test::kSanitizedBuild) {
      EXPECT_LT(grown, c.grows_less_than) << c.path;
    }
  }
}

// A bundle that this build would not write, as a hand-made or hostile file holds it.
void write_unchecked(const SyncBundle& bundle, const fs::path& path) {
  // Serializing checks no text lengths, whereas write_sync_bundle would refuse such a bundle.
  // Writing the text directly is what gets it to disk.
  vd::test::write_file(path, *bundle.serialize(Layout::Pretty));
}

TEST(SyncBundleRead, TextOverTheBoundIsRefusedWithWhereItIs) {
  struct Case {
    // Puts the overlong text into one place of the bundle. The lambdas capture nothing, so they
    // convert to plain function pointers and the table can be constexpr.
    void (*lengthen)(SyncBundle&, const std::string&);
    // Positions in messages count from one: tasks[1] is reported as task 2 and captured[0] as
    // captured stream 1.
    std::string_view message;
  };
  static constexpr std::array kCases{
      Case{[](SyncBundle& b, const std::string& t) { b.tasks[0].title = t; }, "the title of task 1"},
      Case{[](SyncBundle& b, const std::string& t) { b.tasks[1].tags.push_back(t); }, "the tags of task 2"},
      Case{[](SyncBundle& b, const std::string& t) { b.tasks[0].output_path = t; }, "the output_path of task 1"},
      Case{[](SyncBundle& b, const std::string& t) { b.tasks[1].subtitle_paths = {"a.srt", t}; },
           "the subtitle_paths of task 2"},
      Case{[](SyncBundle& b, const std::string& t) { b.settings.speed_limit = t; }, "the setting speed_limit"},
      Case{[](SyncBundle& b, const std::string& t) { b.settings.cookies_file = t; }, "the setting cookies_file"},
      Case{[](SyncBundle& b, const std::string& t) { b.captured[0].media_url = t; },
           "the media_url of captured stream 1"},
      Case{[](SyncBundle& b, const std::string& t) { b.exported_at = t; }, "its exported_at"},
  };
  vd::test::TempDir dir;
  const std::string overlong(kBundleTextLimit + 1, 'x');
  for (const auto& c : kCases) {
    auto bundle = sample_bundle();
    // Some cases lengthen tasks[1], and the sample bundle holds a single task, so a second one
    // must be there before `lengthen` runs.
    bundle.tasks.push_back(test_support::sample_task("second", records::TaskStatus::Failed));
    c.lengthen(bundle, overlong);
    write_unchecked(bundle, dir / "bundle.json");
    const auto read = read_sync_bundle((dir / "bundle.json").string());
    ASSERT_FALSE(read) << c.message;
    EXPECT_EQ(read.error(), app::AppError::other(fmt::format("Sync bundle refused: {} is longer than 1 MiB", c.message)))
        << read.error().debug();
  }
}

class SyncBundleWrite : public SyncTest {};

TEST_F(SyncBundleWrite, WhatAnExportWritesAlwaysImports) {
  // Texts at the bound, of characters that the file writes longer: escapes, and two bytes for one character.
  std::string at_bound;
  while (at_bound.size() < kBundleTextLimit) at_bound += "\x01\"\u00e9";
  // Each round adds four bytes: the control character, the quote and two bytes for the accented
  // letter. The limit of 1 MiB is a multiple of four, so the loop lands on it exactly.
  ASSERT_EQ(at_bound.size(), kBundleTextLimit);
  auto bundle = sample_bundle();
  bundle.tasks[0].title = at_bound;
  bundle.tasks[0].tags = {at_bound};
  bundle.settings.speed_limit = at_bound;
  bundle.captured[0].page_url = at_bound;
  const auto path = data / "edge.json";
  const auto written = write_sync_bundle(bundle, path.string());
  ASSERT_TRUE(written) << written.error().debug();
  const auto read = read_sync_bundle(*written);
  ASSERT_TRUE(read) << read.error().debug();
  // The limit applies to the text in memory, not to its longer escaped form in the file; otherwise
  // these texts would be refused on reading.
  EXPECT_EQ(*read, bundle);

  // What a read would refuse is not written at all: one byte more, or more than a file may hold.
  auto overlong = bundle;
  overlong.tasks[0].title += 'x';
  auto oversized = sample_bundle();
  oversized.tasks.clear();
  // Sized by the escapes alone. With 1 MiB titles and a 256 MiB file limit, 42 tasks give 252 MiB
  // and the loop goes on; 43 give 258 MiB and it stops. Each title is exactly at the text limit,
  // so the total size is the one reason left to refuse.
  while (oversized.tasks.size() * 6 * kBundleTextLimit <= kBundleByteLimit) {
    const auto id = std::to_string(oversized.tasks.size());
    oversized.tasks.push_back(test_support::sample_task(id, records::TaskStatus::Completed));
    oversized.tasks.back().title = std::string(kBundleTextLimit, '\x01');  // written as six bytes each
  }
  struct Case {
    // A pointer, so that the table does not copy the oversized bundle with its tens of megabytes
    // of titles.
    const SyncBundle* bundle;
    std::string_view message;
  };
  const std::array cases{
      Case{&overlong, "Sync bundle not exported: the title of task 1 is longer than 1 MiB"},
      Case{&oversized, "Sync bundle not exported: it would be larger than 256 MiB"},
  };
  for (const auto& c : cases) {
    const auto refused = write_sync_bundle(*c.bundle, (data / "refused.json").string());
    ASSERT_FALSE(refused) << c.message;
    EXPECT_EQ(refused.error(), app::AppError::other(std::string(c.message))) << refused.error().debug();
    // The check comes before anything appears under the target name, so a refused export leaves no
    // partial file there.
    EXPECT_FALSE(fs::exists(data / "refused.json")) << c.message;
  }
}

TEST_F(SyncBundleWrite, GivenPathsAreUsedAsTheyStandThroughTheirTemporaryName) {
  const auto bundle = sample_bundle();
  // No extension is added or replaced in the resulting name, and missing parent folders are
  // created on the way.
  for (const auto* name : {"backup", "backup.txt", "deep/er/chain/backup.json"}) {
    const auto target = data / name;
    const auto written = write_sync_bundle(bundle, target.string());
    ASSERT_TRUE(written) << name << ": " << written.error().debug();
    EXPECT_EQ(*written, target.string());
    EXPECT_EQ(vd::test::read_file(target), vd::test::read_file(fixture("bundle_pretty.json"))) << name;
    EXPECT_EQ(*read_sync_bundle(*written), bundle) << name;
  }
  EXPECT_FALSE(fs::exists(data / "backup.json.tmp"));
}

TEST_F(SyncBundleWrite, EmptyPathFailsWhileAbsentPathWritesTheDefaultExport) {
  // An empty string counts as a given path and fails. It is not taken as a request for the default
  // export, which needs nullopt.
  const auto empty = write_sync_bundle(sample_bundle(), std::string());
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().kind(), app::ErrorKind::Io);

  const auto before = records::json::UtcTime::now().seconds;
  const auto written = write_sync_bundle(sample_bundle(), std::nullopt);
  ASSERT_TRUE(written) << written.error().debug();
  const fs::path path(*written);
  EXPECT_EQ(path.parent_path(), data / "RizuviDodizEdivededir");
  const auto name = path.filename().string();
  ASSERT_TRUE(name.starts_with("sync-export-") && name.ends_with(".json")) << name;
  // Cuts out the digits between the 12 characters of "sync-export-" and the 5 of ".json", 17 in
  // total. For example, sync-export-1740821405.json has 27 characters, which leaves the 10 digits
  // starting at position 12.
  const auto seconds = std::stoll(name.substr(12, name.size() - 17));
  EXPECT_GE(seconds, before);
  EXPECT_LE(seconds, records::json::UtcTime::now().seconds);
  // The default folder must be open to its owner alone. The mask drops special bits such as
  // setgid, which are not part of this check.
  EXPECT_EQ(fs::status(path.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(SyncBundleWrite, UnwritableFolderIsAnIoErrorAndLeavesTheTargetAlone) {
  // A regular file in place of the parent folder makes the write fail even for root, which
  // permission bits would not stop.
  vd::test::write_file(data / "blocker", "a file where a folder should be");
  const auto written = write_sync_bundle(sample_bundle(), (data / "blocker" / "bundle.json").string());
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind(), app::ErrorKind::Io);
  EXPECT_EQ(vd::test::read_file(data / "blocker"), "a file where a folder should be");
}

}  // namespace
}  // namespace vd::service::sync
