/*
 * Checks how the downloader judges a server's reply from its status and headers, before the body
 * is read. parse_content_range reads the range, check_range_answer compares it with what was asked
 * for, and describe_wrong_range words a mismatch for an error text. resource_validator picks the
 * value that identifies a file's version, the kind of value that the range check later takes as
 * its validator.
 */
#include "engine/downloader/http_answer.h"

#include <array>
#include <string>

#include <gtest/gtest.h>

namespace vd::engine::downloader {
namespace {

// Builds a reply head with just the status and headers that the checks look at; the other fields
// keep their defaults.
net::ResponseHead head_of(long status, std::vector<net::Header> headers) {
  net::ResponseHead head;
  head.status = status;
  head.headers = std::move(headers);
  return head;
}

TEST(ContentRange, ParsesOneSatisfiedRange) {
  struct Case {
    std::string_view value;
    std::optional<ContentRange> expected;
  };
  // The end is inclusive and must lie below the total: 0-9 needs at least 10 bytes, so 0-9/9 is
  // rejected. The unit's case and extra spaces are tolerated, and a * as total leaves the size
  // empty. A * in place of the range names no bytes and gives nullopt.
  const std::array<Case, 12> cases{{
      {"bytes 0-499/1234", ContentRange{0, 499, 1234}},
      {"bytes 500-999/*", ContentRange{500, 999, std::nullopt}},
      {"Bytes  7-7/8", ContentRange{7, 7, 8}},
      {"bytes 0 - 9 / 10", ContentRange{0, 9, 10}},
      {"bytes */1234", std::nullopt},
      {"bytes 9-0/10", std::nullopt},
      {"bytes 0-9/9", std::nullopt},
      {"items 0-9/10", std::nullopt},
      {"bytes=0-9/10", std::nullopt},
      {"bytes 0-9/10 trailing", std::nullopt},
      {"bytes -5-9/10", std::nullopt},
      {"", std::nullopt},
  }};
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(parse_content_range(value), expected) << "value: " << value;
  }
}

TEST(ContentRange, EveryPrefixOfAValidValueIsRejectedOrExact) {
  // A header cut anywhere must never parse as a different range.
  const std::string value = "bytes 1048576-2097151/4194304";
  // The loop stops before the full length. Cuts within the total are caught by its relation to the
  // end: the longest one leaves 419430, which is below 2097151. A total with many more digits
  // could still parse after a cut, so keep these numbers in proportion.
  for (std::size_t cut = 0; cut < value.size(); ++cut) {
    const auto parsed = parse_content_range(std::string_view(value).substr(0, cut));
    if (parsed) {
      ADD_FAILURE() << "prefix parsed: " << value.substr(0, cut);
    }
  }
  EXPECT_EQ(parse_content_range(value), (ContentRange{1048576, 2097151, 4194304}));
}

TEST(RangeAnswerCheck, ClassifiesAnswersBeforeTheirBody) {
  // asked is the first byte requested and length the size known so far, with 0 for unknown. An
  // empty validator means there is no version to compare.
  struct Case {
    std::string_view what;
    net::ResponseHead head;
    std::uint64_t asked;
    std::uint64_t length;
    std::string_view validator;
    RangeAnswer expected;
  };
  // A 206 continues the file when it starts at the asked byte and neither size nor version
  // contradicts what is known. A validator of Mon is matched against Last-Modified, so the ETag
  // beside it does not spoil the answer. A 200 means the whole file is coming, and 416 and 404 are
  // both refusals.
  const std::array<Case, 11> cases{{
      {"206 at the asked byte", head_of(206, {{"Content-Range", "bytes 100-199/200"}}), 100, 200, "", RangeAnswer::Continues},
      {"206, unknown total", head_of(206, {{"Content-Range", "bytes 100-199/*"}}), 100, 200, "", RangeAnswer::Continues},
      {"206, size unknown here", head_of(206, {{"Content-Range", "bytes 100-199/300"}}), 100, 0, "", RangeAnswer::Continues},
      {"206 from byte 0", head_of(206, {{"Content-Range", "bytes 0-199/200"}}), 100, 200, "", RangeAnswer::WrongOffset},
      {"206 of another size", head_of(206, {{"Content-Range", "bytes 100-199/300"}}), 100, 200, "", RangeAnswer::WrongOffset},
      {"206 without Content-Range", head_of(206, {}), 100, 200, "", RangeAnswer::WrongOffset},
      {"206 of another version", head_of(206, {{"Content-Range", "bytes 100-199/200"}, {"ETag", "\"b\""}}), 100, 200, "\"a\"", RangeAnswer::WrongOffset},
      {"206, ETag on GET only", head_of(206, {{"Content-Range", "bytes 100-199/200"}, {"ETag", "\"b\""}, {"Last-Modified", "Mon"}}), 100, 200, "Mon", RangeAnswer::Continues},
      {"200", head_of(200, {}), 100, 200, "", RangeAnswer::Whole},
      {"416", head_of(416, {{"Content-Range", "bytes */200"}}), 200, 200, "", RangeAnswer::Refused},
      {"404", head_of(404, {}), 0, 0, "", RangeAnswer::Refused},
  }};
  for (const auto& c : cases) {
    EXPECT_EQ(check_range_answer(c.head, c.asked, c.length, c.validator).answer, c.expected) << c.what;
  }
}

TEST(RangeAnswerCheck, DescribesWhatWasWrong) {
  // All four replies are for a request from byte 4 of a 10-byte file. Each has one fault, so each
  // text can be tied to one cause.
  const auto wrong_start = check_range_answer(head_of(206, {{"Content-Range", "bytes 0-9/10"}}), 4, 10, "");
  EXPECT_EQ(describe_wrong_range(wrong_start, 4, 10), "from byte 0 instead of 4");
  const auto wrong_size = check_range_answer(head_of(206, {{"Content-Range", "bytes 4-9/12"}}), 4, 10, "");
  EXPECT_EQ(describe_wrong_range(wrong_size, 4, 10), "for a 12-byte file instead of 10 bytes");
  const auto missing = check_range_answer(head_of(206, {}), 4, 10, "");
  EXPECT_EQ(describe_wrong_range(missing, 4, 10), "without a usable Content-Range");
  const auto version =
      check_range_answer(head_of(206, {{"Content-Range", "bytes 4-9/10"}, {"ETag", "\"new\""}}), 4, 10, "\"old\"");
  EXPECT_EQ(describe_wrong_range(version, 4, 10), "of another version of the file");
}

TEST(ResourceValidator, PrefersAStrongETagOverLastModified) {
  struct Case {
    std::vector<net::Header> headers;
    std::string_view expected;
  };
  // A weak ETag, marked W/, is passed over in favour of Last-Modified. With neither usable, the
  // result is empty, which check_range_answer takes as nothing to compare.
  const std::array<Case, 4> cases{{
      {{{"ETag", "\"v1\""}, {"Last-Modified", "Mon, 01 Jan 2024 00:00:00 GMT"}}, "\"v1\""},
      {{{"ETag", "W/\"weak\""}, {"Last-Modified", "Mon, 01 Jan 2024 00:00:00 GMT"}}, "Mon, 01 Jan 2024 00:00:00 GMT"},
      {{{"ETag", "W/\"weak\""}}, ""},
      {{}, ""},
  }};
  for (const auto& [headers, expected] : cases) {
    // PrintToString puts quotes around the expected value, so an empty one stays visible in the
    // failure message.
    EXPECT_EQ(resource_validator(head_of(200, headers)), expected) << testing::PrintToString(expected);
  }
}

}  // namespace
}  // namespace vd::engine::downloader
