/*
 * Tests URL parsing and the resolving of references against a base. Results come back as
 * value-or-error objects, so the tests assert success before they dereference one and assert
 * failure before they read its error kind.
 */
#include "net/url.h"

#include <array>

#include <gtest/gtest.h>

namespace vd::net {
namespace {

struct JoinCase {
  std::string_view reference;
  std::string_view expected;
};

// The normal and abnormal examples of RFC 3986 section 5.4 against its base URL.
TEST(JoinUrl, FollowsTheReferenceResolutionExamples) {
  // Resolution drops the last segment of the base path, so /b/c/d;p counts as the folder /b/c/.
  // "../g" climbs one level from there to /b/g, and "../../../g" has one step too many, which is
  // dropped at the root to give /g.
  static constexpr std::string_view kBase = "http://a/b/c/d;p?q";
  static constexpr std::array<JoinCase, 21> kCases{{
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g/"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"g;x", "http://a/b/c/g;x"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../g", "http://a/g"},
      {"../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {"./../g", "http://a/b/g"},
      {"https://other.example/x.m3u8", "https://other.example/x.m3u8"},
  }};
  for (const auto& [reference, expected] : kCases) {
    const auto joined = join_url(kBase, reference);
    ASSERT_TRUE(joined) << reference << ": " << joined.error().debug();
    EXPECT_EQ(*joined, expected) << reference;
  }
}

// The host keeps its letter case and leaves out the user name, and the query carries neither the
// question mark nor the fragment.
TEST(Url, PartsOfAnAbsoluteUrl) {
  const auto url = Url::parse("https://User@Video.Example:8443/path/seg.ts?x=1&y=2#frag");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme(), "https");
  EXPECT_EQ(url->host(), "Video.Example");
  EXPECT_EQ(url->port(), 8443);
  EXPECT_EQ(url->path(), "/path/seg.ts");
  EXPECT_EQ(url->query(), "x=1&y=2");

  // An IPv6 host keeps its brackets. A port or query absent from the text is reported as nullopt,
  // not as 80 or an empty string.
  const auto bare = Url::parse("http://[::1]/");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->host(), "[::1]");
  EXPECT_EQ(bare->port(), std::nullopt);
  EXPECT_EQ(bare->query(), std::nullopt);
}

// A scheme without a host fails just as a missing scheme does. For such text url_host gives
// nullopt where parse gives an error.
TEST(Url, RelativeOrBrokenTextIsAnInvalidUrl) {
  for (std::string_view text : {"", "example.com/video", "/just/a/path", "http://", "http://exa mple.com/"}) {
    const auto url = Url::parse(text);
    ASSERT_FALSE(url) << text;
    EXPECT_EQ(url.error().kind(), app::ErrorKind::InvalidUrl) << text;
  }
  EXPECT_EQ(url_host("not a url"), std::nullopt);
  EXPECT_EQ(url_host("https://cdn.example/v.mp4"), "cdn.example");
}

TEST(Url, CopiesAreIndependent) {
  auto original = Url::parse("http://a.example/x/y");
  ASSERT_TRUE(original);
  const Url copy = *original;
  const auto moved_on = original->join("/z");
  ASSERT_TRUE(moved_on);
  EXPECT_EQ(copy.text(), "http://a.example/x/y");
  EXPECT_EQ(moved_on->text(), "http://a.example/z");
}

}  // namespace
}  // namespace vd::net
