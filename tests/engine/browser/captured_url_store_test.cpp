/*
 * Exercises the store of captured media URLs against a real file in a temporary data folder. New
 * captures go to the front of a list in memory and reach the disk when `save_changes` is called,
 * while `clear` empties the list and writes at once. The tests therefore compare two views, `list`
 * for memory and `file_entries` for the JSON on disk. They also cover the limit of 200 entries,
 * unreadable files, failed saves and several threads sharing one store.
 */
#include "engine/browser/captured_url_store.h"

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "records/json/json.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace vd::engine::browser {
namespace {

using records::CapturedMedia;

// A store whose data folder lives in a temporary folder.
class CapturedUrlStoreTest : public ::testing::Test {
 protected:
  // Must be set before a store is opened, because `open` takes no path and finds its folder
  // through this variable.
  CapturedUrlStoreTest() { env_.set("XDG_DATA_HOME", home_.path().string()); }

  [[nodiscard]] std::filesystem::path data_dir() const { return home_ / "RizuviDodizEdivededir"; }
  [[nodiscard]] std::filesystem::path file() const { return data_dir() / "captured.json"; }

  // Records a failure without ending the test and returns null, so a caller that goes on to use
  // the store should assert on it first. The error is read just when the check fails, since the
  // message after a passing check is not evaluated.
  std::shared_ptr<CapturedUrlStore> open_store() {
    auto store = CapturedUrlStore::open();
    EXPECT_TRUE(store) << store.error().display();
    return store ? *store : nullptr;
  }

  // Parses the file independently of any open store. A file that does not parse is reported as a
  // failure and yields an empty list.
  [[nodiscard]] std::vector<CapturedMedia> file_entries() const {
    auto entries = records::json::from_text<std::vector<CapturedMedia>>(test::read_file(file()));
    EXPECT_TRUE(entries) << test::read_file(file());
    return entries ? *entries : std::vector<CapturedMedia>{};
  }

 private:
  // Declared before `env_`, so it is destroyed after it and the folder outlives the variable that
  // points to it.
  test::TempDir home_;
  test::ScopedEnv env_;
};

std::string media(int n) { return fmt::format("https://cdn.example/v{}/index.m3u8", n); }

// `count` entries, the first one numbered highest (newest first, as the store keeps them).
std::string stored_list(int count) {
  // Counting down puts `media(count)` first and `media(1)` last, with times that fall in the same
  // order.
  std::vector<CapturedMedia> entries;
  for (int n = count; n >= 1; --n) {
    entries.push_back({.page_url = "https://site.example/", .media_url = media(n), .captured_at = {.seconds = n}});
  }
  return *records::json::to_pretty(entries);
}

TEST_F(CapturedUrlStoreTest, OpensFilesThatHoldNoCaptureListAsEmptyAndLeavesThemUntilTheNextSave) {
  // Text that is valid UTF-8 but not a complete capture list opens as an empty store. The third
  // sample holds one whole entry but lacks the closing bracket, and even that entry is not
  // salvaged. The next two have a missing and an unparsable time.
  const std::vector<std::string> unreadable_lists{
      "{}",
      "[",
      R"([{"page_url":"https://a.example/","media_url":"https://a.example/v.mp4","captured_at":"2025-01-01T00:00:00Z"})",
      R"([{"page_url":"https://a.example/","media_url":"https://a.example/v.mp4"}])",
      R"([{"page_url":"https://a.example/","media_url":"https://a.example/v.mp4","captured_at":"yesterday"}])",
      "[] trailing",
      "",
  };
  for (const auto& content : unreadable_lists) {
    test::write_file(file(), content);
    const auto store = open_store();
    ASSERT_TRUE(store) << content;
    EXPECT_TRUE(store->list(200).empty()) << content;
    EXPECT_EQ(test::read_file(file()), content) << "untouched until a save";

    ASSERT_TRUE(store->add("https://site.example/", media(1)));
    EXPECT_EQ(test::read_file(file()), content) << "an add alone writes nothing";
    ASSERT_TRUE(store->save_changes());
    // The save replaces the unreadable text entirely, leaving the new capture alone in the file.
    const auto saved = file_entries();
    ASSERT_EQ(saved.size(), 1U) << content;
    EXPECT_EQ(saved[0].media_url, media(1));
  }
}

TEST_F(CapturedUrlStoreTest, AMissingFileIsAnEmptyStoreAndTheDataFolderIsTheOwnersOnly) {
  const auto store = open_store();
  ASSERT_TRUE(store);
  EXPECT_EQ(store->path(), file());
  EXPECT_TRUE(store->list(200).empty());
  EXPECT_FALSE(std::filesystem::exists(file())) << "written at the first change only";
  struct stat folder {};
  ASSERT_EQ(::stat(data_dir().c_str(), &folder), 0);
  // The mask drops the file type bits from the mode, leaving the permissions: read, write and
  // enter for the owner, nothing for group and others.
  EXPECT_EQ(folder.st_mode & 0777, 0700U);
}

TEST_F(CapturedUrlStoreTest, AFileThatCannotBeReadAsTextFailsTheOpen) {
  // The bytes 0xFF and 0xFE never occur in UTF-8, so this fails while reading the text, before
  // JSON matters. Unlike malformed JSON, a read failure is returned as an error and not treated as
  // an empty list.
  test::write_file(file(), "[\xff\xfe]");
  auto not_utf8 = CapturedUrlStore::open();
  ASSERT_FALSE(not_utf8);
  EXPECT_EQ(not_utf8.error().kind(), app::ErrorKind::Io);
  EXPECT_EQ(not_utf8.error().display(), "IO error: stream did not contain valid UTF-8");

  std::filesystem::remove(file());
  // A folder at the file's path exists but cannot be read as a file, which is the second way for
  // the open to fail.
  std::filesystem::create_directories(file());
  auto folder = CapturedUrlStore::open();
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().kind(), app::ErrorKind::Io);
}

TEST_F(CapturedUrlStoreTest, AStoredListIsKeptAsItIsUntilTheNextNewCapture) {
  std::vector<CapturedMedia> odd{
      {.page_url = "p", .media_url = "not a url at all", .captured_at = {.seconds = 1}},
      {.page_url = "p", .media_url = "not a url at all", .captured_at = {.seconds = 2}},
  };
  test::write_file(file(), *records::json::to_pretty(odd));
  EXPECT_EQ(open_store()->list(200), odd) << "no filtering or removal of duplicates when read";

  // 250 entries exceed the limit of 200, yet loading keeps them all; the argument of `list` merely
  // caps how many come back.
  test::write_file(file(), stored_list(250));
  const auto store = open_store();
  EXPECT_EQ(store->list(300).size(), 250U);
  EXPECT_EQ(store->list(200).size(), 200U);

  // A rejected duplicate does not trim the list either.
  EXPECT_FALSE(store->add("https://site.example/", media(250))) << "already listed";
  EXPECT_EQ(store->list(300).size(), 250U);
  ASSERT_TRUE(store->add("https://site.example/", media(999)));
  ASSERT_TRUE(store->save_changes());
  const auto entries = store->list(300);
  ASSERT_EQ(entries.size(), 200U);
  EXPECT_EQ(entries.front().media_url, media(999));
  // The new capture takes one of the 200 places, and the 199 others are 250 down to 52.
  EXPECT_EQ(entries.back().media_url, media(52));
  EXPECT_EQ(file_entries(), entries);
}

TEST_F(CapturedUrlStoreTest, TheTwoHundredAndFirstCaptureDropsTheOldest) {
  const auto store = open_store();
  for (int n = 1; n <= 201; ++n) {
    ASSERT_TRUE(store->add("https://site.example/", media(n)));
  }
  ASSERT_TRUE(store->save_changes());
  const auto saved = file_entries();
  ASSERT_EQ(saved.size(), 200U);
  EXPECT_EQ(saved.front().media_url, media(201));
  EXPECT_EQ(saved.back().media_url, media(2));
  EXPECT_EQ(saved, store->list(200));
}

TEST_F(CapturedUrlStoreTest, ADuplicateMediaUrlKeepsTheFirstEntryAndSavesNothing) {
  const auto store = open_store();
  ASSERT_TRUE(store->add("https://first.example/", media(1)));
  ASSERT_TRUE(store->save_changes());
  const auto first = store->list(200);
  // With the file gone, any write would show up as a new file.
  std::filesystem::remove(file());

  EXPECT_FALSE(store->add("https://second.example/", media(1)));
  EXPECT_EQ(store->list(200), first);
  ASSERT_TRUE(store->save_changes());
  EXPECT_FALSE(std::filesystem::exists(file())) << "a duplicate must not save";

  // The added "?" makes it another string, although it would lead to the same resource on many
  // servers.
  ASSERT_TRUE(store->add("https://second.example/", media(1) + "?"));
  EXPECT_EQ(store->list(200).size(), 2U) << "media URLs are compared byte for byte";
}

TEST_F(CapturedUrlStoreTest, TheFileIsThePrettyListNewestFirstWithoutAFinalLineBreak) {
  const auto store = open_store();
  ASSERT_TRUE(store->add("https://site.example/watch", "https://cdn.example/a.mp4"));
  ASSERT_TRUE(store->add("https://site.example/watch", "https://cdn.example/b.mp4"));
  ASSERT_TRUE(store->save_changes());
  const auto entries = store->list(200);
  ASSERT_EQ(entries.size(), 2U);
  // The times come from the store's own entries because `add` stamps them itself. Doubled braces
  // are how fmt prints a literal brace.
  const std::string expected = fmt::format(
      "[\n"
      "  {{\n"
      "    \"page_url\": \"https://site.example/watch\",\n"
      "    \"media_url\": \"https://cdn.example/b.mp4\",\n"
      "    \"captured_at\": \"{}\"\n"
      "  }},\n"
      "  {{\n"
      "    \"page_url\": \"https://site.example/watch\",\n"
      "    \"media_url\": \"https://cdn.example/a.mp4\",\n"
      "    \"captured_at\": \"{}\"\n"
      "  }}\n"
      "]",
      records::json::format_rfc3339(entries[0].captured_at), records::json::format_rfc3339(entries[1].captured_at));
  EXPECT_EQ(test::read_file(file()), expected);
  // Equality is allowed, since two quick adds can get the same time.
  EXPECT_LE(entries[1].captured_at, entries[0].captured_at);
}

TEST_F(CapturedUrlStoreTest, ClearWritesAnEmptyListEvenWhenNothingWasStored) {
  const auto store = open_store();
  ASSERT_TRUE(store->clear());
  EXPECT_EQ(test::read_file(file()), "[]");
  // This capture is never saved, so the second `clear` has to drop a pending change as well.
  ASSERT_TRUE(store->add("https://site.example/", media(1)));
  ASSERT_TRUE(store->clear());
  EXPECT_EQ(test::read_file(file()), "[]");
  EXPECT_TRUE(store->list(200).empty());
}

TEST_F(CapturedUrlStoreTest, ALeftoverTemporaryFileIsIgnored) {
  test::write_file(data_dir() / "captured.json.tmp", stored_list(3));
  const auto store = open_store();
  EXPECT_TRUE(store->list(200).empty());
  ASSERT_TRUE(store->add("https://site.example/", media(7)));
  ASSERT_TRUE(store->save_changes());
  EXPECT_EQ(file_entries().size(), 1U);
  // Saving must neither reuse nor delete the leftover, so its text is compared after the save.
  EXPECT_EQ(test::read_file(data_dir() / "captured.json.tmp"), stored_list(3));
}

TEST_F(CapturedUrlStoreTest, AFailedSaveKeepsTheChangeForTheNextAndWhatIsOnDisk) {
  const auto store = open_store();
  ASSERT_TRUE(store->add("https://site.example/", media(1)));
  ASSERT_TRUE(store->save_changes());
  // A folder in the file's place cannot be replaced, so every save fails.
  std::filesystem::remove(file());
  // The old file has to be removed first, so that its path can become a folder. The file inside
  // keeps the folder from being empty and shows whether a failed save disturbed it.
  test::write_file(file() / "kept", "kept");

  ASSERT_TRUE(store->add("https://site.example/", media(2)));
  const auto saved = store->save_changes();
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind(), app::ErrorKind::Io);
  EXPECT_EQ(store->list(200).size(), 2U);
  EXPECT_EQ(test::read_file(file() / "kept"), "kept");

  std::filesystem::remove_all(file());
  // A failed save must leave the change marked as pending; otherwise this call would succeed
  // without writing and the file would be missing.
  ASSERT_TRUE(store->save_changes()) << "the change waited for the next save";
  EXPECT_EQ(file_entries(), store->list(200));

  std::filesystem::remove(file());
  test::write_file(file() / "kept", "kept");
  const auto cleared = store->clear();
  ASSERT_FALSE(cleared);
  // The list in memory is emptied even though writing the empty list failed.
  EXPECT_TRUE(store->list(200).empty());
  EXPECT_EQ(test::read_file(file() / "kept"), "kept");
}

TEST_F(CapturedUrlStoreTest, ConcurrentCapturesEndInOneCompleteListOnDisk) {
  const auto store = open_store();
  constexpr int kThreads = 8;
  constexpr int kPerThread = 40;
  std::vector<std::thread> threads;
  std::atomic<int> added{0};
  for (int t = 0; t < kThreads; ++t) {
    // `t` is captured by value because the loop changes it while threads run. The references stay
    // valid because the threads are joined before the test ends.
    threads.emplace_back([&store, &added, t] {
      for (int i = 0; i < kPerThread; ++i) {
        // Every URL is reported by two threads.
        const int n = (t / 2) * kPerThread + i;
        if (store->add(fmt::format("https://page{}.example/", t), media(n))) {
          added += 1;
        }
        if (i % 8 == 0) {
          EXPECT_TRUE(store->save_changes());
        }
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  // The last save inside a thread happens at i = 32, so the captures from 33 to 39 may still be
  // pending here.
  ASSERT_TRUE(store->save_changes());
  const auto entries = store->list(1000);
  EXPECT_EQ(entries.size(), 160U);
  EXPECT_EQ(added.load(), 160);
  std::set<std::string> unique;
  for (const auto& entry : entries) {
    unique.insert(entry.media_url);
  }
  EXPECT_EQ(unique.size(), entries.size());
  EXPECT_EQ(file_entries(), entries);
}

}  // namespace
}  // namespace vd::engine::browser
