/*
 * Checks the text shown for HTTP status codes: one table pins the exact output for known and
 * unknown codes, and one loop asks only that each listed code has a phrase.
 */
#include "net/reason_phrase.h"

#include <array>
#include <utility>

#include <gtest/gtest.h>

namespace vd::net {
namespace {

TEST(StatusText, CodeAndPhraseOrUnknownMarker) {
  // An unlisted code keeps its number in front of the marker, so 299 gives "299 <unknown status
  // code>" and even 0 gives text, not an empty string.
  static constexpr std::array<std::pair<long, std::string_view>, 8> kCases{{
      {200, "200 OK"},
      {206, "206 Partial Content"},
      {404, "404 Not Found"},
      {416, "416 Range Not Satisfiable"},
      {503, "503 Service Unavailable"},
      {100, "100 Continue"},
      {299, "299 <unknown status code>"},
      {0, "0 <unknown status code>"},
  }};
  for (const auto& [status, expected] : kCases) {
    EXPECT_EQ(status_text(status), expected) << status;
  }
}

TEST(ReasonPhrase, EveryRegisteredCodeOfTheCommonRangeHasOne) {
  for (long status : {100L, 101L, 200L, 201L, 204L, 301L, 302L, 303L, 304L, 307L, 308L, 400L, 401L, 403L, 405L,
                      408L, 409L, 410L, 429L, 500L, 501L, 502L, 504L}) {
    EXPECT_FALSE(reason_phrase(status).empty()) << status;
  }
}

}  // namespace
}  // namespace vd::net
