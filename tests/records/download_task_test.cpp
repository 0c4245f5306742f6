/*
 * Holds the JSON form of download tasks to an exact shape: written text against golden files,
 * reading back through three readers, and the messages for refused input. Two builders feed the
 * tests: one gives the task stored in the golden file, the other changes that into a task with
 * every field set. Further helpers put together JSON text from single members or values, so a test
 * can drop, reorder or replace one at a time. Field order matters, since the array form is read by
 * position.
 */
#include "records/download_task.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "records/capture.h"
#include "support/source_files.h"

namespace vd::records {
namespace {

namespace fs = std::filesystem;

std::string golden(std::string_view name) { return test::source_text(fs::path("tests/records/golden") / name); }

// The task that golden/tasks.json holds.
DownloadTask golden_task() {
  const fs::path folder = "/home/user/Downloads/RizuviDodizEdivededir/YouTube/Music";
  DownloadTask task;
  task.id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  task.url = "https://www.youtube.com/watch?v=abc";
  // A quote, a slash, a two-byte character and a tab bring the string escaping into the golden
  // text.
  task.title = "Clip \"one\" / \xC3\xA9\ttab";
  task.platform = Platform::Youtube;
  task.status = TaskStatus::Completed;
  task.quality = "1080p";
  task.quality_policy = QualityPolicy::Exact;
  task.progress = 100;
  task.file_size = task.downloaded_size = 1048576;
  task.output_path = folder;
  task.output_file = folder / "Clip.mp4";
  task.media_width = 1920;
  task.media_height = 1080;
  task.duration = 212;
  task.retry_count = 1;
  task.category = Category::Music;
  task.created_at = {1741064767, 250'000'000};
  // The creation time is 05:06:07.250; 233 seconds on from its whole second is 05:10:00, a time
  // without a fraction.
  task.completed_at = UtcTime{1741064767 + 233, 0};
  task.resolver = "ytdlp";
  task.tags = {"Music", "YouTube"};
  task.subtitle_paths = {folder / "Clip.en.srt"};
  return task;
}

// Every field present and none at its default.
DownloadTask full_task() {
  DownloadTask task = golden_task();
  task.format = FormatOption::AudioOnly;
  task.status = TaskStatus::Failed;
  task.platform = Platform::Tencent;
  // Comes back equal only if the writer prints enough digits to name this exact double.
  task.progress = 12.345678901234567;
  task.speed = "1.5MiB/s";
  task.eta = "00:42";
  task.thumbnail_url = "https://i.example.com/t.jpg";
  task.error_message = "Network error, please retry";
  task.local_thumbnail = "/tmp/thumb.jpg";
  task.captured_urls = {"https://cdn.example.com/a.m3u8", "https://cdn.example.com/b.mp4"};
  task.file_stem = "Clip (1)";
  task.max_retries = 4294967295u;
  // The largest 64-bit value would be rounded if a reader passed it through a double.
  task.file_size = UINT64_MAX;
  // Lies 731 days before 0001-01-01, which is the start of year -1, so the year needs a sign; the
  // single nanosecond needs all nine fraction digits.
  task.created_at = {-62198755200, 1};
  return task;
}

TEST(TaskGolden, TasksFileMatchesByteForByte) {
  std::vector<DownloadTask> tasks{golden_task()};
  EXPECT_EQ(*json::to_pretty(tasks), golden("tasks.json"));
  EXPECT_EQ(*json::to_compact(tasks), golden("tasks.compact.json"));
  auto read = json::from_text<std::vector<DownloadTask>>(golden("tasks.json"));
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(*read, tasks);
  EXPECT_EQ(*json::from_text<std::vector<DownloadTask>>(golden("tasks.compact.json")), tasks);
}

TEST(CaptureGolden, CapturedFileMatchesByteForByte) {
  std::vector<CapturedMedia> captures{{"https://example.com/watch/1",
                                       "https://cdn.example.com/v/1/master.m3u8?sig=a%2Fb",
                                       {1741064767, 123'456'000}}};
  EXPECT_EQ(*json::to_pretty(captures), golden("captured.json"));
  EXPECT_EQ(*json::to_compact(captures), golden("captured.compact.json"));
  EXPECT_EQ(*json::from_text<std::vector<CapturedMedia>>(golden("captured.json")), captures);
  EXPECT_EQ(*json::from_bytes<std::vector<CapturedMedia>>(golden("captured.compact.json")), captures);
}

TEST(TaskJson, FullyPopulatedTaskRoundTripsThroughEveryReader) {
  DownloadTask task = full_task();
  auto pretty = json::to_pretty(task);
  auto compact = json::to_compact(task);
  ASSERT_TRUE(pretty && compact);
  EXPECT_EQ(*json::from_text<DownloadTask>(*pretty), task);
  EXPECT_EQ(*json::from_bytes<DownloadTask>(*compact), task);
  EXPECT_EQ(*json::from_value<DownloadTask>(json::Value::parse(*compact)), task);
  // Same keys in the same order: the compact text is the pretty one without its whitespace.
  std::string stripped = *pretty;
  // Line breaks inside strings are written as escapes, so the raw ones removed here are layout
  // only.
  std::erase(stripped, '\n');
  std::string collapsed;
  bool in_string = false;
  for (std::size_t i = 0; i < stripped.size(); ++i) {
    char c = stripped[i];
    // A backslash and the character after it are copied as a pair. Otherwise the escaped quotes in
    // the title would flip `in_string`, and spaces inside the title would be dropped.
    if (in_string && c == '\\') {
      collapsed += c;
      collapsed += stripped[++i];
      continue;
    }
    if (c == '"') in_string = !in_string;
    if (in_string || c != ' ') collapsed += c;
  }
  EXPECT_EQ(collapsed, *compact);
}

// Gives each key followed by a comma, so an object with keys a and b becomes "a,b,". The order is
// that of the text, which the caller's list in field order relies on.
std::string keys_of(const std::string& compact) {
  auto object = json::Value::parse(compact);
  std::string keys;
  for (const auto& [key, value] : object.items()) keys += key + ",";
  return keys;
}

TEST(TaskJson, NewTaskIsWrittenWithTwentyThreeKeys) {
  DownloadTask task = DownloadTask::create("https://v.example.com/1", Platform::Vimeo, "best", FormatOption::Video);
  // The size check has to stop the test first, because the next lines index the text. With hyphens
  // at 8, 13, 18 and 23, index 14 is the version digit of a UUID and index 19 its variant digit.
  ASSERT_EQ(task.id.size(), 36u);
  EXPECT_EQ(task.id[14], '4');
  EXPECT_NE(std::string_view("89ab").find(task.id[19]), std::string_view::npos);
  EXPECT_EQ(task.status, TaskStatus::Pending);
  EXPECT_EQ(task.max_retries, 3u);
  EXPECT_EQ(task.category, Category::Other);
  EXPECT_EQ(task.quality_policy, QualityPolicy::Flexible);
  auto age = UtcTime::now().seconds - task.created_at.seconds;
  EXPECT_TRUE(age >= 0 && age < 60);
  auto compact = json::to_compact(task);
  // Eight of the 31 fields are left out while unset: output file, media width and height,
  // resolver, local thumbnail, captured URLs, subtitle paths and file stem. The others are written
  // even when empty, as null or an empty list where they have no value.
  EXPECT_EQ(keys_of(*compact),
            "id,url,title,platform,status,format,quality,quality_policy,progress,speed,eta,file_size,downloaded_size,"
            "output_path,thumbnail_url,duration,retry_count,max_retries,category,created_at,completed_at,"
            "error_message,tags,");
  EXPECT_NE(compact->find(R"("progress":0.0,)"), std::string::npos);
  EXPECT_NE(compact->find(R"("thumbnail_url":null,"duration":null,)"), std::string::npos);
  EXPECT_NE(compact->find(R"("tags":[])"), std::string::npos);
}

// The 17 required keys of a task, in field order, as object members.
constexpr std::array<std::string_view, 17> kRequiredMembers = {
    R"("id":"i")",          R"("url":"u")",           R"("title":"t")",       R"("platform":"other")",
    R"("status":"paused")", R"("format":"audio")",    R"("quality":"best")",  R"("progress":45)",
    R"("speed":"")",        R"("eta":"")",            R"("file_size":10)",    R"("downloaded_size":5)",
    R"("output_path":"/d")", R"("retry_count":0)",    R"("max_retries":3)",   R"("category":"other")",
    R"("created_at":"2025-03-04T05:06:07Z")",
};

std::string object_of(std::vector<std::string_view> members) {
  std::string text = "{";
  for (std::size_t i = 0; i < members.size(); ++i) text += (i ? "," : "") + std::string(members[i]);
  return text + "}";
}

// A fresh list each time, since callers reorder and erase in it; the views stay valid because they
// point at string literals.
std::vector<std::string_view> required_members() { return {kRequiredMembers.begin(), kRequiredMembers.end()}; }

TEST(TaskJson, RequiredKeysAloneGiveDefaultsAndAnyKeyOrderReads) {
  auto read = json::from_text<DownloadTask>(object_of(required_members()));
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(read->progress, 45.0);
  EXPECT_EQ(read->format, FormatOption::AudioOnly);
  EXPECT_EQ(read->quality_policy, QualityPolicy::Flexible);
  EXPECT_TRUE(read->tags.empty() && read->captured_urls.empty() && read->subtitle_paths.empty());
  EXPECT_FALSE(read->output_file || read->media_width || read->thumbnail_url || read->duration ||
               read->completed_at || read->error_message || read->resolver || read->local_thumbnail);
  EXPECT_NE(json::to_compact(*read)->find(R"("progress":45.0,)"), std::string::npos);

  auto reversed = required_members();
  std::reverse(reversed.begin(), reversed.end());
  reversed.insert(reversed.begin() + 3, R"("extra":{"nested":[1,{"x":[]}]})");
  EXPECT_EQ(*json::from_text<DownloadTask>(object_of(reversed)), *read);

  DownloadTask full = full_task();
  auto object = json::Value::parse(*json::to_compact(full));
  // Repeats the reversal with a task whose optional fields are all set, so those keys are read in
  // reverse order too.
  std::string reversed_full = "{";
  std::vector<std::string> members;
  for (const auto& [key, value] : object.items()) members.push_back(json::quoted(key) + ":" + value.dump());
  std::reverse(members.begin(), members.end());
  for (std::size_t i = 0; i < members.size(); ++i) reversed_full += (i ? "," : "") + members[i];
  EXPECT_EQ(*json::from_text<DownloadTask>(reversed_full + "}"), full);
}

TEST(TaskJson, NullReadsAsAbsentOnlyWhereAllowed) {
  // The required members with `member` in place of the one of the same key, or added.
  auto with = [](std::string_view member) {
    auto members = required_members();
    // The key is cut with its quotes and colon, so `"url":` cannot match a longer name. A key not
    // among the required ones, such as resolver, erases nothing and is simply added.
    std::string_view key = member.substr(0, member.find(':') + 1);
    std::erase_if(members, [key](std::string_view m) { return m.starts_with(key); });
    members.push_back(member);
    return object_of(members);
  };
  auto resolver = json::from_text<DownloadTask>(with(R"("resolver":null)"));
  ASSERT_TRUE(resolver);
  // Both nulls read as absent, but on writing an absent resolver loses its key while an absent
  // thumbnail URL keeps it with null.
  EXPECT_EQ(json::to_compact(*resolver)->find("resolver"), std::string::npos);
  auto thumbnail = json::from_text<DownloadTask>(with(R"("thumbnail_url":null)"));
  ASSERT_TRUE(thumbnail);
  EXPECT_NE(json::to_compact(*thumbnail)->find(R"("thumbnail_url":null)"), std::string::npos);

  struct Case {
    std::string_view member;
    std::string_view message;
  };
  // A key that may be missing may still refuse null, as tags and quality policy do. The retry
  // count takes whole numbers from 0 to 4294967295, and 3.0 is refused for being written as
  // floating point.
  static constexpr std::array<Case, 7> kCases = {{
      {R"("tags":null)", "invalid type: null, expected a sequence"},
      {R"("quality_policy":null)", "expected value"},
      {R"("retry_count":3.0)", "invalid type: floating point `3.0`, expected u32"},
      {R"("retry_count":-1)", "invalid value: integer `-1`, expected u32"},
      {R"("retry_count":4294967296)", "invalid value: integer `4294967296`, expected u32"},
      {R"("status":"Paused")", "unknown variant `Paused`, expected one of `pending`, `probing`, `downloading`, "
                               "`paused`, `transcoding`, `completed`, `failed`, `cancelled`"},
      {R"("progress":null)", "invalid type: null, expected f64"},
  }};
  for (const auto& c : kCases) {
    auto read = json::from_text<DownloadTask>(with(c.member));
    ASSERT_FALSE(read) << c.member;
    EXPECT_EQ(read.error().message, c.message) << c.member;
  }
  auto twice = required_members();
  twice.push_back(R"("url":"u")");
  EXPECT_EQ(json::from_text<DownloadTask>(object_of(twice)).error().message, "duplicate field `url`");
  auto members = required_members();
  // Drops id and url; the first missing one in field order is named.
  members.erase(members.begin(), members.begin() + 2);
  EXPECT_EQ(json::from_text<DownloadTask>(object_of(members)).error().message, "missing field `id`");
}

TEST(TaskJson, ArrayFormMayLeaveOffOnlyTheTrailingDefaults) {
  DownloadTask full = full_task();
  auto object = json::Value::parse(*json::to_compact(full));
  // The 31 values in field order, absent omittable fields as null.
  std::vector<std::string> values;
  for (std::string_view key : {"id", "url", "title", "platform", "status", "format", "quality", "quality_policy",
                               "progress", "speed", "eta", "file_size", "downloaded_size", "output_path",
                               "output_file", "media_width", "media_height", "thumbnail_url", "duration",
                               "retry_count", "max_retries", "category", "created_at", "completed_at",
                               "error_message", "resolver", "tags", "local_thumbnail", "captured_urls",
                               "subtitle_paths", "file_stem"}) {
    values.push_back(object.contains(key) ? object[key].dump() : "null");
  }
  // Captures the list by reference, so the value added further down is seen; `count` must not
  // exceed the list's size.
  auto array_of = [&values](std::size_t count) {
    std::string text = "[";
    for (std::size_t i = 0; i < count; ++i) text += (i ? "," : "") + values[i];
    return text + "]";
  };
  EXPECT_EQ(*json::from_text<DownloadTask>(array_of(31)), full);

  // The 25th value is the error message, the last one an array has to hold; the six after it fall
  // back to their defaults.
  auto short_task = json::from_text<DownloadTask>(array_of(25));
  ASSERT_TRUE(short_task) << short_task.error().text();
  EXPECT_FALSE(short_task->resolver || short_task->local_thumbnail);
  EXPECT_TRUE(short_task->tags.empty() && short_task->captured_urls.empty() && short_task->subtitle_paths.empty());
  EXPECT_EQ(short_task->error_message, full.error_message);

  struct Case {
    std::size_t count;
    std::string_view message;
  };
  // The length named is the index of the first field without a default. With 14, 15 or 16 values,
  // whichever of output file, media width and media height are missing fill in by default, so
  // index 17, the thumbnail URL, fails. With 7, quality policy at index 7 fills in and progress at
  // 8 fails. With 13, the output path at index 13 fails at once.
  static constexpr std::array<Case, 8> kCases = {{
      {24, "invalid length 24, expected struct DownloadTask with 31 elements"},
      {16, "invalid length 17, expected struct DownloadTask with 31 elements"},
      {15, "invalid length 17, expected struct DownloadTask with 31 elements"},
      {14, "invalid length 17, expected struct DownloadTask with 31 elements"},
      {13, "invalid length 13, expected struct DownloadTask with 31 elements"},
      {7, "invalid length 8, expected struct DownloadTask with 31 elements"},
      {0, "invalid length 0, expected struct DownloadTask with 31 elements"},
      {32, "trailing characters"},
  }};
  values.push_back("1");
  for (const auto& c : kCases) {
    auto read = json::from_text<DownloadTask>(array_of(c.count));
    ASSERT_FALSE(read) << c.count;
    EXPECT_EQ(read.error().message, c.message) << c.count;
  }
  std::string trailing_comma = array_of(31);
  trailing_comma.insert(trailing_comma.size() - 1, ",");
  EXPECT_EQ(json::from_text<DownloadTask>(trailing_comma).error().message, "trailing comma");
  std::string unterminated = array_of(31);
  unterminated.pop_back();
  EXPECT_EQ(json::from_text<DownloadTask>(unterminated).error().message, "EOF while parsing a list");
}

TEST(TaskJson, NonRecordValuesAreInvalidTypes) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  // The column is that of the value's last character, so the quoted word, six characters long,
  // ends at 6.
  static constexpr std::array<Case, 4> kCases = {{
      {"\"task\"", "invalid type: string \"task\", expected struct DownloadTask at line 1 column 6"},
      {"12", "invalid type: integer `12`, expected struct DownloadTask at line 1 column 2"},
      {"false", "invalid type: boolean `false`, expected struct DownloadTask at line 1 column 5"},
      {"null", "invalid type: null, expected struct DownloadTask at line 1 column 4"},
  }};
  for (const auto& c : kCases) EXPECT_EQ(json::from_text<DownloadTask>(c.text).error().text(), c.error) << c.text;
}

TEST(TaskJson, PathThatIsNotUtf8FailsTheWrite) {
  DownloadTask task = golden_task();
  // No UTF-8 text contains the byte FE. The path cannot be put in JSON unchanged, so the write
  // gives an error, and one such path in one task fails the whole list.
  task.subtitle_paths.push_back(fs::path("/x/\xFE.srt"));
  std::vector<DownloadTask> tasks{task};
  EXPECT_EQ(json::to_pretty(tasks).error().text(), "path contains invalid UTF-8 characters");
  EXPECT_FALSE(json::to_compact(task));
}

TEST(TaskCopies, ClonedTaskOptionCopiesOrStaysAbsent) {
  DownloadTask task = golden_task();
  auto copy = cloned_task_option(&task);
  ASSERT_TRUE(copy);
  EXPECT_EQ(*copy, task);
  EXPECT_FALSE(cloned_task_option(nullptr));
}

}  // namespace
}  // namespace vd::records
