/*
 * Judges whether the body of a download response may be added to the bytes already on disk. The
 * Content-Range text is consumed from left to right by small helpers that shorten a string_view,
 * and the parsed range is then compared with the asked offset, the known size and the stored
 * validator. The verdict travels as a RangeCheck, which the wording function later reads to
 * explain a rejected 206. No state is kept between calls.
 */
#include "engine/downloader/http_answer.h"

#include <charconv>

#include <fmt/format.h>

namespace vd::engine::downloader {

namespace {

constexpr long kPartialContent = 206;

void skip_blanks(std::string_view& text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
    text.remove_prefix(1);
  }
}

// std::from_chars skips no blanks, takes no sign for an unsigned type and reports a value beyond
// 64 bits as an error, so each of those gives nullopt and leaves the view where it was.
std::optional<std::uint64_t> take_number(std::string_view& text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end == text.data()) {
    return std::nullopt;
  }
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return value;
}

bool take_char(std::string_view& text, char c) {
  skip_blanks(text);
  if (text.empty() || text.front() != c) {
    return false;
  }
  text.remove_prefix(1);
  skip_blanks(text);
  return true;
}

bool take_unit(std::string_view& text) {
  constexpr std::string_view kUnit = "bytes";
  skip_blanks(text);
  // Text of exactly the unit's length is refused as well, because text.front() below needs a
  // character after the unit.
  if (text.size() <= kUnit.size()) {
    return false;
  }
  for (std::size_t i = 0; i < kUnit.size(); ++i) {
    // Setting bit 0x20 turns an ASCII capital into its small letter, so "Bytes" (0x42 becomes
    // 0x62) matches too.
    if ((text[i] | 0x20) != kUnit[i]) {
      return false;
    }
  }
  text.remove_prefix(kUnit.size());
  if (text.front() != ' ' && text.front() != '\t') {
    return false;
  }
  skip_blanks(text);
  return true;
}

std::optional<std::string_view> strong_etag(const net::ResponseHead& head) {
  const auto etag = head.header("etag");
  if (!etag || etag->empty() || etag->starts_with("W/")) {
    return std::nullopt;
  }
  return etag;
}

// An answer belongs to another version when it carries a validator and none of its validators is the
// expected one (a server may send an ETag on GET but only Last-Modified on HEAD).
bool validator_conflicts(const net::ResponseHead& head, std::string_view expected) {
  if (expected.empty()) {
    return false;
  }
  const auto etag = strong_etag(head);
  const auto modified = head.header("last-modified");
  if (!etag && !modified) {
    return false;
  }
  // A missing header is an empty optional, which never equals the expected string, so a match
  // needs a header that is present.
  return etag != expected && modified != expected;
}

}  // namespace

std::optional<ContentRange> parse_content_range(std::string_view value) {
  if (!take_unit(value)) {
    return std::nullopt;
  }
  const auto first = take_number(value);
  if (!first || !take_char(value, '-')) {
    return std::nullopt;
  }
  const auto last = take_number(value);
  if (!last || *last < *first || !take_char(value, '/')) {
    return std::nullopt;
  }
  ContentRange range{*first, *last, std::nullopt};
  if (value.starts_with('*')) {
    value.remove_prefix(1);
  } else {
    range.complete_length = take_number(value);
    // Offsets are inclusive: "bytes 0-99/100" passes, while "bytes 0-99/99" is refused because
    // byte 99 needs a length of at least 100.
    if (!range.complete_length || *range.complete_length <= *last) {
      return std::nullopt;
    }
  }
  skip_blanks(value);
  return value.empty() ? std::optional(range) : std::nullopt;
}

RangeCheck check_range_answer(const net::ResponseHead& head, std::uint64_t asked_first,
                              std::uint64_t expected_length, std::string_view expected_validator) {
  if (!head.success()) {
    return {RangeAnswer::Refused, std::nullopt};
  }
  if (head.status != kPartialContent) {
    return {RangeAnswer::Whole, std::nullopt};
  }
  const auto value = head.header("content-range");
  const auto range = value ? parse_content_range(*value) : std::nullopt;
  const bool starts_right = range && range->first == asked_first;
  // A length unknown on either side cannot contradict the other, so it counts as right.
  const bool length_right =
      range && (expected_length == 0 || !range->complete_length || *range->complete_length == expected_length);
  const bool other_version = validator_conflicts(head, expected_validator);
  const bool right = starts_right && length_right && !other_version;
  return {right ? RangeAnswer::Continues : RangeAnswer::WrongOffset, range, other_version};
}

std::string describe_wrong_range(const RangeCheck& check, std::uint64_t asked_first,
                                 std::uint64_t expected_length) {
  // Has to come first, since the branches below read check.range. With those causes ruled out, a
  // differing length is what remains for the last message.
  if (!check.range) {
    return "without a usable Content-Range";
  }
  if (check.other_version) {
    return "of another version of the file";
  }
  if (check.range->first != asked_first) {
    return fmt::format("from byte {} instead of {}", check.range->first, asked_first);
  }
  return fmt::format("for a {}-byte file instead of {} bytes", check.range->complete_length.value_or(0),
                     expected_length);
}

std::string resource_validator(const net::ResponseHead& head) {
  if (const auto etag = strong_etag(head)) {
    return std::string(*etag);
  }
  if (const auto modified = head.header("last-modified"); modified && !modified->empty()) {
    return std::string(*modified);
  }
  return {};
}

}  // namespace vd::engine::downloader
