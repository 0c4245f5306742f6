/*
 * Feeds hand-made response heads to read_probe_answer and compares the size, range support,
 * validator and content type it reads, without any network.
 */
#include "engine/downloader/http_probe.h"

#include <array>

#include <gtest/gtest.h>

namespace vd::engine::downloader {
namespace {

TEST(HttpProbeAnswer, ReadsSizeRangesAndValidatorOnlyFromSuccess) {
  struct Case {
    std::string_view what;
    long status;
    std::vector<net::Header> headers;
    HttpResourceInfo expected;
  };
  // Expected values stand in the order size, ranges, validator, content type. 18446744073709551616
  // is 2^64, one more than 64 bits hold, so it counts as no size, just like -1 or 4k; a leading
  // plus is accepted. The word bytes may stand anywhere in the header, but in lower case only. The
  // 403 and 302 rows lose their length because it describes the error or redirect body.
  const std::array<Case, 14> cases{{
      {"plain", 200, {{"Content-Length", "4096"}, {"Accept-Ranges", "bytes"}}, {4096, true, "", ""}},
      {"plus sign", 200, {{"Content-Length", "+4096"}}, {4096, false, "", ""}},
      {"not a number", 200, {{"Content-Length", "4k"}}, {0, false, "", ""}},
      {"negative", 200, {{"Content-Length", "-1"}}, {0, false, "", ""}},
      {"too large", 200, {{"Content-Length", "18446744073709551616"}}, {0, false, "", ""}},
      {"not visible ASCII", 200, {{"Content-Length", "12\x80"}}, {0, false, "", ""}},
      {"none", 200, {{"Accept-Ranges", "none"}}, {0, false, "", ""}},
      {"capital B", 200, {{"Accept-Ranges", "Bytes"}}, {0, false, "", ""}},
      {"contains bytes", 200, {{"Accept-Ranges", "other, bytes"}}, {0, true, "", ""}},
      {"validator", 204, {{"Content-Length", "9"}, {"ETag", "\"e\""}}, {9, false, "\"e\"", ""}},
      {"content type", 200, {{"Content-Type", "text/html; charset=utf-8"}}, {0, false, "", "text/html; charset=utf-8"}},
      {"403 with a length", 403, {{"Content-Length", "4096"}, {"Accept-Ranges", "bytes"}}, {0, false, "", ""}},
      {"405", 405, {{"Content-Length", "0"}}, {0, false, "", ""}},
      {"redirect", 302, {{"Content-Length", "150"}}, {0, false, "", ""}},
  }};
  for (const auto& c : cases) {
    net::ResponseHead head;
    head.status = c.status;
    head.headers = c.headers;
    EXPECT_EQ(read_probe_answer(head), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace vd::engine::downloader
