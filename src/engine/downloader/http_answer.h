#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "net/http_client.h"

namespace vd::engine::downloader {

// A `Content-Range` value "bytes first-last/length" ("*" for an unknown length).
struct ContentRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  std::optional<std::uint64_t> complete_length;

  bool operator==(const ContentRange&) const = default;
};

// None for anything but one satisfied byte range (other units, "bytes */N", last before first, junk).
[[nodiscard]] std::optional<ContentRange> parse_content_range(std::string_view value);

// What an answer to a request for bytes from `asked_first` on means for the bytes on disk.
enum class RangeAnswer {
  Continues,    // 206 starting exactly at the asked byte: append
  Whole,        // another 2xx: the body is the whole resource from byte 0
  WrongOffset,  // 206 that starts elsewhere, reports another length or version, or has no readable Content-Range
  Refused,      // not 2xx
};

struct RangeCheck {
  RangeAnswer answer = RangeAnswer::Refused;
  // The parsed Content-Range of a 206, when it had one.
  std::optional<ContentRange> range;
  // The 206 carries a validator other than the one the bytes on disk came with.
  bool other_version = false;
};

// The one check of every download answer against its request, made before any body byte is written.
// `expected_length` is the resource's size when known (0 = unknown) and `expected_validator` the validator of
// the bytes on disk ("" = unknown); a 206 reporting another length or validator is wrong.
[[nodiscard]] RangeCheck check_range_answer(const net::ResponseHead& head, std::uint64_t asked_first,
                                            std::uint64_t expected_length, std::string_view expected_validator);

// How a wrong 206 is described in logs and errors: "from byte 100 instead of 0", "without a usable
// Content-Range", "for a 5000-byte file instead of 4000 bytes", "of another version of the file".
[[nodiscard]] std::string describe_wrong_range(const RangeCheck& check, std::uint64_t asked_first,
                                               std::uint64_t expected_length);

// The validator that ties partial data to one version of a resource: a strong ETag, else Last-Modified, else
// "". Weak ETags are not byte-exact, so they cannot guard ranges.
[[nodiscard]] std::string resource_validator(const net::ResponseHead& head);

}  // namespace vd::engine::downloader
