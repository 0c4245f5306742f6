/*
 * Checks how the task enums are written to JSON, read back and named for display and for folders.
 * Writing uses one fixed name for each enumerator, while reading also takes an object whose single
 * key is the name and whose value is null. The text reader and the value reader are tested apart
 * because they refuse the same shapes with different messages. The last two tests walk the enums
 * by number, so they depend on the order in which the enumerators are declared.
 */
#include "records/task_enums.h"

#include <gtest/gtest.h>

#include <array>
#include <string_view>

#include "records/json/json.h"

namespace vd::records {
namespace {

// The list as it appears in the unknown variant message, names and order included. It has to
// follow any change to the status names.
constexpr std::string_view kStatusNames =
    "one of `pending`, `probing`, `downloading`, `paused`, `transcoding`, `completed`, `failed`, `cancelled`";

TEST(EnumJson, WrittenByNameInBothLayouts) {
  EXPECT_EQ(*json::to_compact(TaskStatus::Transcoding), "\"transcoding\"");
  EXPECT_EQ(*json::to_pretty(Platform::Tencent), "\"tencent\"");
  EXPECT_EQ(*json::to_compact(FormatOption::AudioOnly), "\"audioonly\"");
  EXPECT_EQ(*json::to_compact(QualityPolicy::BestWithFallback), "\"bestWithFallback\"");
  EXPECT_EQ(*json::to_compact(Category::Entertainment), "\"entertainment\"");
  // The JSON name runs together in lower case, whereas debug_name below keeps the enumerator's own
  // spelling.
  EXPECT_EQ(*json::to_compact(DownloadStrategy::YtDlp), "\"ytdlp\"");
  EXPECT_EQ(json_name(Platform::Acfun), "acfun");
  EXPECT_EQ(debug_name(DownloadStrategy::Native), "Native");
  EXPECT_EQ(debug_name(DownloadStrategy::YtDlp), "YtDlp");
}

TEST(EnumJson, TextReaderTakesTheNameOrTheSingleKeyObject) {
  // FormatOption::AudioOnly has two accepted names, `audio` and `audioonly`, but is written as the
  // second, so reading `audio` and writing it back changes the text.
  EXPECT_EQ(*json::from_text<FormatOption>("\"audio\""), FormatOption::AudioOnly);
  EXPECT_EQ(*json::from_text<FormatOption>("\"audioonly\""), FormatOption::AudioOnly);
  EXPECT_EQ(*json::from_text<FormatOption>("\"video\""), FormatOption::Video);
  EXPECT_EQ(*json::from_text<TaskStatus>("{\"paused\": null}"), TaskStatus::Paused);
  EXPECT_EQ(*json::from_text<TaskStatus>(" { \"paused\" :\n null } "), TaskStatus::Paused);
  EXPECT_EQ(*json::from_text<Platform>("\"\\u0074witter\""), Platform::Twitter);

  // The error is a std::string because the first row is joined at run time, so this table is const
  // and not constexpr.
  struct Case {
    std::string_view text;
    std::string field_error;
  };
  // Names are matched with their case. Input that is neither a string nor an object gives a plain
  // "expected value", not a type mismatch. With a second member the error stays at column 15, the
  // end of `null`, because the comma after it is not consumed.
  const std::array<Case, 11> cases = {{
      {"\"Paused\"", "unknown variant `Paused`, expected " + std::string(kStatusNames) + " at line 1 column 8"},
      {"{\"paused\": 0}", "invalid type: integer `0`, expected unit at line 1 column 12"},
      {"{}", "expected value at line 1 column 2"},
      {"{\"paused\": null, \"failed\": null}", "expected value at line 1 column 15"},
      {"null", "expected value at line 1 column 1"},
      {"5", "expected value at line 1 column 1"},
      {"[\"paused\"]", "expected value at line 1 column 1"},
      {"{5: null}", "key must be a string at line 1 column 2"},
      {"{\"paused\" null}", "expected `:` at line 1 column 11"},
      {"{\"paused\": nul}", "expected ident at line 1 column 15"},
      {"{\"paused\": null", "EOF while parsing an object at line 1 column 15"},
  }};
  for (const auto& c : cases) {
    auto read = json::from_text<TaskStatus>(c.text);
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(read.error().text(), c.field_error) << c.text;
  }
  // The message lists the accepted names, so both spellings of AudioOnly appear.
  EXPECT_EQ(json::from_text<FormatOption>("\"Audio\"").error().text(),
            "unknown variant `Audio`, expected one of `video`, `audio`, `audioonly` at line 1 column 7");
}

TEST(EnumJson, ValueReaderTakesTheNameOrAnObjectOfOneMember) {
  using json::Value;
  EXPECT_EQ(*json::from_value<QualityPolicy>(Value("exact")), QualityPolicy::Exact);
  EXPECT_EQ(*json::from_value<QualityPolicy>(Value::parse(R"({"exact": null})")), QualityPolicy::Exact);
  struct Case {
    std::string_view json;
    std::string_view error;
  };
  // An empty object and one with two members share a message, as both break the single key rule.
  // Here null and a list are reported as type mismatches, unlike in the text reader.
  static constexpr std::array<Case, 6> kCases = {{
      {"{}", "invalid value: map, expected map with a single key"},
      {R"({"exact": null, "flexible": null})", "invalid value: map, expected map with a single key"},
      {"null", "invalid type: null, expected string or map"},
      {"[]", "invalid type: sequence, expected string or map"},
      {R"("strict")", "unknown variant `strict`, expected one of `flexible`, `exact`, `bestWithFallback`"},
      {R"({"exact": 1})", "invalid type: integer `1`, expected unit"},
  }};
  for (const auto& c : kCases) {
    auto read = json::from_value<QualityPolicy>(Value::parse(c.json));
    ASSERT_FALSE(read) << c.json;
    EXPECT_EQ(read.error().text(), c.error) << c.json;
  }
}

TEST(EnumNames, DisplayAndFolderNames) {
  // The walk needs Platform to count up from 0 without gaps and to end with Other; a platform
  // declared after Other would not be visited.
  for (std::size_t i = 0; i <= static_cast<std::size_t>(Platform::Other); ++i) {
    auto platform = static_cast<Platform>(i);
    // These two have a display name that differs from the folder name: "Twitter/X" holds a slash,
    // which would split a path in two.
    bool differs = platform == Platform::Twitter || platform == Platform::Tencent;
    EXPECT_EQ(display_name(platform) != folder_name(platform), differs) << json_name(platform);
    EXPECT_EQ(folder_name(platform).find('/'), std::string_view::npos);
  }
  EXPECT_EQ(display_name(Platform::Twitter), "Twitter/X");
  EXPECT_EQ(folder_name(Platform::Twitter), "Twitter");
  EXPECT_EQ(display_name(Platform::Tencent), "Tencent Video");
  EXPECT_EQ(folder_name(Platform::Tencent), "Tencent");
  EXPECT_EQ(display_name(Platform::Youtube), "YouTube");
  EXPECT_EQ(display_name(Platform::Acfun), "AcFun");
  EXPECT_EQ(display_name(Category::Other), "Other");
  EXPECT_EQ(display_name(Category::Entertainment), "Entertainment");
}

TEST(TaskStatusOrder, RunningAndFinishedByPosition) {
  // Cancelled must stay the last status for this loop to cover them all.
  for (std::size_t i = 0; i <= static_cast<std::size_t>(TaskStatus::Cancelled); ++i) {
    auto status = static_cast<TaskStatus>(i);
    // Completed sits at position 5, so the five statuses before it are unfinished and the rest are
    // finished. Inserting or moving a status shifts this border, and comparisons with `<` shift
    // with it.
    EXPECT_EQ(status < TaskStatus::Completed, i <= 4) << json_name(status);
    EXPECT_EQ(is_finished(status), i >= 5) << json_name(status);
    // Being unfinished is not the same as running: Pending, Paused and Transcoding are neither
    // finished nor running.
    EXPECT_EQ(is_running(status), status == TaskStatus::Probing || status == TaskStatus::Downloading);
  }
}

}  // namespace
}  // namespace vd::records
