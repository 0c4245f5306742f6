/*
 * Checks how captured-media records and the capture payload are turned into and read from JSON.
 * Good input must give the expected record from either an object or a positional array. Bad input
 * must give the exact message, with the line and column where reading stopped.
 */
#include "records/capture.h"

#include <gtest/gtest.h>

#include <array>
#include <string_view>
#include <vector>

namespace vd::records {
namespace {

// The second number counts nanoseconds, so 250'000'000 is a quarter of a second.
constexpr json::UtcTime kAt{1741064767, 250'000'000};  // 2025-03-04T05:06:07.250Z

TEST(CapturedMediaJson, CompactAndPrettyForms) {
  std::vector<CapturedMedia> list{{"p", "m", kAt}};
  EXPECT_EQ(*json::to_compact(list[0]),
            R"({"page_url":"p","media_url":"m","captured_at":"2025-03-04T05:06:07.250Z"})");
  EXPECT_EQ(*json::to_compact(list),
            R"([{"page_url":"p","media_url":"m","captured_at":"2025-03-04T05:06:07.250Z"}])");
  EXPECT_EQ(*json::to_pretty(list),
            "[\n  {\n    \"page_url\": \"p\",\n    \"media_url\": \"m\",\n"
            "    \"captured_at\": \"2025-03-04T05:06:07.250Z\"\n  }\n]");
}

TEST(CapturedMediaJson, ReadsObjectAndArrayForms) {
  struct Case {
    std::string_view text;
    CapturedMedia expected;
  };
  // Keys may come in any order, and unknown ones are skipped with whatever is nested in them. An
  // array is read by position. 07:06:07+02:00 is the same instant as 05:06:07Z, and a space for
  // the `T`, a small `z` and the suffix `UTC` are accepted too. The two surrogate escapes join
  // into one four-byte character.
  const std::array<Case, 6> cases = {{
      {R"({"captured_at":"2025-03-04T05:06:07Z","media_url":"m","page_url":"p"})", {"p", "m", {1741064767, 0}}},
      {R"({"page_url":"p","title":{"a":[1,{"b":null}]},"media_url":"m","x":[[]],"captured_at":"2025-03-04T05:06:07Z"})",
       {"p", "m", {1741064767, 0}}},
      {R"(["p","m","2025-03-04T05:06:07Z"])", {"p", "m", {1741064767, 0}}},
      {R"({"page_url":"","media_url":"","captured_at":"2025-03-04 07:06:07+02:00"})", {"", "", {1741064767, 0}}},
      {" \t\r\n[\"p\" , \"m\" , \"2025-03-04T05:06:07.25z\"] \n\t\r", {"p", "m", kAt}},
      {R"({"page_url":"p\u00e9\n","media_url":"\ud83d\ude00","captured_at":"2025-03-04T05:06:07.250UTC"})",
       {"p\xC3\xA9\n", "\xF0\x9F\x98\x80", kAt}},
  }};
  for (const auto& c : cases) {
    auto read = json::from_text<CapturedMedia>(c.text);
    ASSERT_TRUE(read) << c.text << ": " << read.error().text();
    EXPECT_EQ(*read, c.expected) << c.text;
  }
}

TEST(CapturedMediaJson, RefusesMalformedRecordsWithPositions) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  // Columns count from 1. A missing field is reported at the closing brace, in the first case
  // column 32, and a duplicate at the end of the second key, column 28, not after its value. A
  // fourth array element is refused at its first character, column 33; text after the closed array
  // gets the same message at column 34.
  static constexpr std::array<Case, 13> kCases = {{
      {R"({"page_url":"p","media_url":"m"})", "missing field `captured_at` at line 1 column 32"},
      {"{}", "missing field `page_url` at line 1 column 2"},
      {R"({"media_url":"m","media_url":"m"})", "duplicate field `media_url` at line 1 column 28"},
      {R"(["p","m"])", "invalid length 2, expected struct CapturedMedia with 3 elements at line 1 column 9"},
      {R"(["p","m","2025-03-04T05:06:07Z","x"])", "trailing characters at line 1 column 33"},
      {R"(["p","m","2025-03-04T05:06:07Z",])", "trailing comma at line 1 column 33"},
      {"null", "invalid type: null, expected struct CapturedMedia at line 1 column 4"},
      {R"({"page_url":null})", "invalid type: null, expected a string at line 1 column 16"},
      {R"({"captured_at":5})", "invalid type: integer `5`, expected an RFC 3339 formatted date and time string at "
                               "line 1 column 16"},
      {R"({"captured_at":"2025-03-04"})", "premature end of input at line 1 column 27"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"[\"p\",\n\"m\",\n\"x\"]", "input contains invalid characters at line 3 column 3"},
      {R"(["p","m","2025-03-04T05:06:07Z"] x)", "trailing characters at line 1 column 34"},
  }};
  for (const auto& c : kCases) {
    auto read = json::from_text<CapturedMedia>(c.text);
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(read.error().text(), c.error) << c.text;
  }
}

TEST(MediaCapturedPayloadJson, ReadsCamelCaseKeyAndNamesWhatIsMissing) {
  auto read = json::from_text<MediaCapturedPayload>(R"({"url":"m","pageUrl":"p"})");
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, (MediaCapturedPayload{"m", "p"}));
  EXPECT_EQ(*json::from_text<MediaCapturedPayload>(R"(["m","p"])"), (MediaCapturedPayload{"m", "p"}));

  struct Case {
    std::string_view text;
    std::string_view error;
  };
  // `page_url` is an unknown key to this type, so it is skipped and `pageUrl` counts as missing.
  static constexpr std::array<Case, 4> kCases = {{
      {R"({"url":"m" "pageUrl":"p"})", "expected `,` or `}` at line 1 column 12"},
      {R"({"url":"m","page_url":"p"})", "missing field `pageUrl` at line 1 column 26"},
      {R"({"pageUrl":"p"})", "missing field `url` at line 1 column 15"},
      {R"(["m"])", "invalid length 1, expected struct MediaCapturedPayload with 2 elements at line 1 column 5"},
  }};
  for (const auto& c : kCases) {
    auto failed = json::from_text<MediaCapturedPayload>(c.text);
    ASSERT_FALSE(failed) << c.text;
    EXPECT_EQ(failed.error().text(), c.error) << c.text;
  }
}

TEST(CapturedMediaJson, ByteReaderRefusesStringsThatAreNotUtf8) {
  // The raw byte stands at column 15; the error is placed at 16, the quote that closes the string.
  auto read = json::from_bytes<std::vector<CapturedMedia>>(
      "[{\"page_url\":\"\xFF\",\"media_url\":\"m\",\"captured_at\":\"2025-03-04T05:06:07Z\"}]");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().text(), "invalid unicode code point at line 1 column 16");
}

}  // namespace
}  // namespace vd::records
