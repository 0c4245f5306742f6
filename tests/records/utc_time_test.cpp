/*
 * Checks the writing and reading of RFC 3339 times and the shape of new UUIDs. A UtcTime is a pair
 * of seconds since 1970 and nanoseconds, and format_rfc3339 and parse_rfc3339 turn it into text
 * and back. Writing gives one strict form in UTC, while reading accepts looser forms and converts
 * offsets. The JSON reader adds the type check and the position to the parser's messages.
 */
#include "records/json/utc_time.h"

#include <gtest/gtest.h>

#include <array>
#include <string_view>

#include "records/json/json.h"
#include "records/json/uuid.h"

namespace vd::records::json {
namespace {

// The seconds for the moment in the name, in UTC: 1741046400 for midnight plus 18367 for 05:06:07.
constexpr std::int64_t k2025_03_04T05_06_07 = 1741064767;

TEST(UtcTimeWriting, FractionOnlyWhenNotZeroWithThreeSixOrNineDigits) {
  struct Case {
    UtcTime time;
    std::string_view text;
  };
  // The fraction takes the shortest of three, six or nine digits that loses nothing: 250'000'000
  // becomes .250, but 1 needs all nine. Nanoseconds of a billion or more stand for a leap second,
  // so 1'500'000'000 on top of 23:59:59 is written as 23:59:60.500. Years past 9999 or below 0
  // carry a sign.
  static constexpr std::array<Case, 10> kCases = {{
      {{k2025_03_04T05_06_07, 0}, "2025-03-04T05:06:07Z"},
      {{k2025_03_04T05_06_07, 250'000'000}, "2025-03-04T05:06:07.250Z"},
      {{k2025_03_04T05_06_07, 123'456'000}, "2025-03-04T05:06:07.123456Z"},
      {{k2025_03_04T05_06_07, 987'654'300}, "2025-03-04T05:06:07.987654300Z"},
      {{k2025_03_04T05_06_07, 1}, "2025-03-04T05:06:07.000000001Z"},
      {{0, 0}, "1970-01-01T00:00:00Z"},
      {{-1, 0}, "1969-12-31T23:59:59Z"},
      {{1483228799, 1'500'000'000}, "2016-12-31T23:59:60.500Z"},
      {{253402300800, 0}, "+10000-01-01T00:00:00Z"},
      {{-62198755200, 0}, "-0001-01-01T00:00:00Z"},
  }};
  for (const auto& c : kCases) EXPECT_EQ(format_rfc3339(c.time), c.text) << c.text;
}

TEST(UtcTimeReading, AcceptsTheLenientFormsAndConvertsToUtc) {
  struct Case {
    std::string_view text;
    UtcTime time;
  };
  // An offset is subtracted to reach UTC: 07:06:07+02:00 is 05:06:07, and +19:30 also moves the
  // date back a day. Fraction digits after the ninth are dropped. The last row uses the Unicode
  // minus sign, and its literal is split so that the zeros do not join the hex escape.
  static constexpr std::array<Case, 14> kCases = {{
      {"2025-03-04T05:06:07Z", {k2025_03_04T05_06_07, 0}},
      {"2025-03-04t05:06:07z", {k2025_03_04T05_06_07, 0}},
      {"2025-03-04 07:06:07+02:00", {k2025_03_04T05_06_07, 0}},
      {"2025-03-04T07:06:07+0200", {k2025_03_04T05_06_07, 0}},
      {"2025-03-04T00:06:07-05:00", {k2025_03_04T05_06_07, 0}},
      {"2025-03-04T05:06:07UTC", {k2025_03_04T05_06_07, 0}},
      {"2025-03-04T05:06:07 utc", {k2025_03_04T05_06_07, 0}},
      {"2025-03-04T05:06:07.25Z", {k2025_03_04T05_06_07, 250'000'000}},
      {"2025-03-04T05:06:07.1234567891Z", {k2025_03_04T05_06_07, 123'456'789}},
      {"2025-03-04T05:06:07 Z", {k2025_03_04T05_06_07, 0}},
      {"2025-03-04T05:06:07Z  ", {k2025_03_04T05_06_07, 0}},
      {"2016-12-31T23:59:60Z", {1483228799, 1'000'000'000}},
      {"2025-03-05T00:36:07+19:30", {k2025_03_04T05_06_07, 0}},
      {"2025-03-04T05:06:07\xE2\x88\x92" "00:00", {k2025_03_04T05_06_07, 0}},
  }};
  for (const auto& c : kCases) {
    auto time = parse_rfc3339(c.text);
    ASSERT_TRUE(time) << c.text << ": " << time.error().text();
    EXPECT_EQ(*time, c.time) << c.text;
  }
}

TEST(UtcTimeReading, RefusesWithTheDateTimeMessages) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  // A missing offset is premature end, not an assumed UTC. Fields are checked against the calendar
  // too, so February 30 is out of range, as are hour 24 and an offset of 24 hours or 60 minutes.
  static constexpr std::array<Case, 14> kCases = {{
      {"2025-03-04", "premature end of input"},
      {"2025-03-04T05:06", "premature end of input"},
      {"2025-03-04T05:06:07", "premature end of input"},
      {"2025-03-04T05:06:07+02", "premature end of input"},
      {"2025-03-04X05:06:07Z", "input contains invalid characters"},
      {"2025/03/04T05:06:07Z", "input contains invalid characters"},
      {"2025-03-04T05:06:07+02:0x", "input contains invalid characters"},
      {"yesterday", "input contains invalid characters"},
      {"2025-03-04T05:06:07Zjunk", "trailing input"},
      {"2025-13-04T05:06:07Z", "input is out of range"},
      {"2025-02-30T05:06:07Z", "input is out of range"},
      {"2025-03-04T24:06:07Z", "input is out of range"},
      {"2025-03-04T05:06:07+02:60", "input is out of range"},
      {"2025-03-04T05:06:07+24:00", "input is out of range"},
  }};
  for (const auto& c : kCases) {
    auto time = parse_rfc3339(c.text);
    ASSERT_FALSE(time) << c.text;
    EXPECT_EQ(time.error().text(), c.error) << c.text;
  }
}

TEST(UtcTimeReading, WrittenTimesReadBack) {
  // The current time brings an arbitrary fraction, and the two fixed times bring signed years,
  // which the parser must therefore accept.
  for (UtcTime time : {UtcTime::now(), UtcTime{-62198755200, 5}, UtcTime{253402300800, 120'000'000}}) {
    auto back = parse_rfc3339(format_rfc3339(time));
    ASSERT_TRUE(back) << format_rfc3339(time);
    EXPECT_EQ(*back, time);
  }
}

TEST(UtcTimeField, NonStringIsAnInvalidTypeAndBadTextIsPositioned) {
  EXPECT_EQ(from_text<UtcTime>("5").error().text(),
            "invalid type: integer `5`, expected an RFC 3339 formatted date and time string at line 1 column 1");
  // The parser's message gets the position of the closing quote, column 23, not that of the stray
  // `x`.
  EXPECT_EQ(from_text<UtcTime>("\"2025-03-04T05:06:07Zx\"").error().text(), "trailing input at line 1 column 23");
  EXPECT_EQ(from_value<UtcTime>(Value(nullptr)).error().text(),
            "invalid type: null, expected an RFC 3339 formatted date and time string");
}

TEST(Uuid, VersionFourLowerCaseHyphenated) {
  std::string first = new_uuid_v4();
  ASSERT_EQ(first.size(), 36u);
  for (std::size_t i : {8u, 13u, 18u, 23u}) EXPECT_EQ(first[i], '-');
  // In the hyphenated form, index 14 holds the version digit and index 19 the variant, whose top
  // bits 10 leave just 8, 9, a or b.
  EXPECT_EQ(first[14], '4');
  EXPECT_NE(std::string_view("89ab").find(first[19]), std::string_view::npos);
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef-"), std::string::npos);
  // Two calls in a row must differ; with 122 random bits a chance match is not a practical
  // concern.
  EXPECT_NE(first, new_uuid_v4());
}

}  // namespace
}  // namespace vd::records::json
