/*
 * Checks the quick test of whether a cookie file is worth using, which looks for known cookie
 * names in the text.
 */
#include "engine/browser/youtube_cookies.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace vd::engine::browser {
namespace {

TEST(CookieFileHasYoutubeCookies, LooksForTheCookieNamesInAnyCase) {
  struct Case {
    std::string text;
    bool expected;
  };
  // A YouTube domain is not enough, as the PREF row shows, though PREFS does count. Bytes that are
  // not valid UTF-8 give false even with SID after them.
  const std::vector<Case> cases{
      {".youtube.com\tTRUE\t/\tTRUE\t0\tSAPISID\tabc\n", true},
      {"#HttpOnly_.youtube.com\tTRUE\t/\tTRUE\t0\tLOGIN_INFO\tx\n", true},
      {".youtube.com\tTRUE\t/\tTRUE\t0\tVISITOR_INFO1_LIVE\tx\n", true},
      {".youtube.com\tTRUE\t/\tTRUE\t0\t__Secure-3PSID\tx\n", true},
      {".youtube.com\tTRUE\t/\tFALSE\t0\tPREF\tx\n", false},
      {".youtube.com\tTRUE\t/\tFALSE\t0\tPREFS\tx\n", true},
      {"# Netscape HTTP Cookie File\n.example.com\tTRUE\t/\tFALSE\t0\ttheme\tdark\n", false},
      {"", false},
      {std::string("\xff\xfe") + "SID", false},
  };
  const test::TempDir dir;
  for (const auto& [text, expected] : cases) {
    test::write_file(dir / "cookies.txt", text);
    EXPECT_EQ(cookie_file_has_youtube_cookies(dir / "cookies.txt"), expected) << text;
  }
  // A missing file and a directory both count as having no cookies, not as errors.
  EXPECT_FALSE(cookie_file_has_youtube_cookies(dir / "missing.txt"));
  EXPECT_FALSE(cookie_file_has_youtube_cookies(dir.path()));
}

}  // namespace
}  // namespace vd::engine::browser
