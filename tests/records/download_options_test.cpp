/*
 * Checks how download options are read from an already parsed JSON value, in object and in array
 * form. The reader works on the value and not on the text, and its messages carry no line or
 * column. One table lists accepted input with the record it must give, the other refused input
 * with the exact message.
 */
#include "records/download_options.h"

#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace vd::records {
namespace {

json::Outcome<DownloadOptions> read(std::string_view text) {
  return DownloadOptions::deserialize(json::Value::parse(text));
}

TEST(DownloadOptions, ReadsTheFormsThePageSends) {
  struct Case {
    std::string_view text;
    DownloadOptions expected;
  };
  // Fields left out of an expected record stand at their defaults, so these rows also check that
  // absent keys leave the defaults alone. `audio` and `audioonly` mean the same, and a variant may
  // be written as a one-key object holding null. A null `outputDir` is absent, but an empty one is
  // kept as empty. The array order is quality, policy, format, output folder, URLs, subtitle
  // switch, languages, and it may stop after the fourth.
  const std::vector<Case> cases{
      {R"({"quality":"1080p","format":"video"})", {.quality = "1080p"}},
      {R"({"quality":"best","format":"audio"})", {.quality = "best", .format = FormatOption::AudioOnly}},
      {R"({"quality":"best","format":"audioonly","qualityPolicy":"exact"})",
       {.quality = "best", .quality_policy = QualityPolicy::Exact, .format = FormatOption::AudioOnly}},
      {R"({"quality":"4K","format":{"video":null},"qualityPolicy":{"bestWithFallback":null}})",
       {.quality = "4K", .quality_policy = QualityPolicy::BestWithFallback}},
      {R"({"quality":"","format":"video","outputDir":null,"capturedUrls":null,"title":"ignored"})", {.quality = ""}},
      {R"({"quality":"720p","format":"video","outputDir":"","capturedUrls":["https://a/1.m3u8","https://a/2.mp4"],
           "downloadSubtitles":false,"subtitleLangs":"en,de"})",
       {.quality = "720p",
        .output_dir = "",
        .captured_urls = std::vector<std::string>{"https://a/1.m3u8", "https://a/2.mp4"},
        .download_subtitles = false,
        .subtitle_langs = "en,de"}},
      {R"(["720p","exact","video",null])", {.quality = "720p", .quality_policy = QualityPolicy::Exact}},
      {R"(["720p","exact","video","/d",["u"],true,"fr"])",
       {.quality = "720p",
        .quality_policy = QualityPolicy::Exact,
        .output_dir = "/d",
        .captured_urls = std::vector<std::string>{"u"},
        .download_subtitles = true,
        .subtitle_langs = "fr"}},
  };
  for (const auto& [text, expected] : cases) {
    const auto options = read(text);
    ASSERT_TRUE(options) << text << ": " << options.error().text();
    EXPECT_EQ(*options, expected) << text;
  }
}

TEST(DownloadOptions, RefusesWithTheMessagesOfTheRecordReader) {
  struct Case {
    std::string_view text;
    std::string_view message;
  };
  // The length in a too-short message is the index of the first element that could not be filled.
  // One element reports 2 and not 1: the missing policy takes its default, and the format at index
  // 2 is the first without one. Three elements fail because the output folder has to be present in
  // an array, if only as null. With both keys missing from an object, quality is named.
  const std::vector<Case> cases{
      {R"({"quality":"1080p"})", "missing field `format`"},
      {R"({"format":"video"})", "missing field `quality`"},
      {R"({})", "missing field `quality`"},
      {R"({"quality":"1080p","format":"video","qualityPolicy":"strict"})",
       "unknown variant `strict`, expected one of `flexible`, `exact`, `bestWithFallback`"},
      {R"({"quality":"1080p","format":"film"})",
       "unknown variant `film`, expected one of `video`, `audio`, `audioonly`"},
      {R"({"quality":5,"format":"video"})", "invalid type: integer `5`, expected a string"},
      {R"({"quality":null,"format":"video"})", "invalid type: null, expected a string"},
      {R"({"quality":"best","format":"video","capturedUrls":"u"})",
       "invalid type: string \"u\", expected a sequence"},
      {R"({"quality":"best","format":"video","downloadSubtitles":"yes"})",
       "invalid type: string \"yes\", expected a boolean"},
      // Entries are taken in sorted key order: "format" comes before "quality".
      {R"({"quality":5,"format":7})", "invalid type: integer `7`, expected string or map"},
      {R"([])", "invalid length 0, expected struct DownloadOptions with 7 elements"},
      {R"(["720p"])", "invalid length 2, expected struct DownloadOptions with 7 elements"},
      {R"(["720p","exact","video"])", "invalid length 3, expected struct DownloadOptions with 7 elements"},
      {R"(["720p","exact","video",null,null,null,null,null])",
       "invalid length 8, expected fewer elements in array"},
  };
  for (const auto& [text, message] : cases) {
    const auto options = read(text);
    ASSERT_FALSE(options) << text;
    EXPECT_EQ(options.error().text(), message) << text;
  }
}

}  // namespace
}  // namespace vd::records
