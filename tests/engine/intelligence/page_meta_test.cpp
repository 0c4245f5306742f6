/*
 * Feeds small HTML fragments to page_title and page_thumbnail and compares the text found, with
 * nullopt where nothing usable is there.
 */
#include "engine/intelligence/page_meta.h"

#include <array>
#include <optional>
#include <string_view>

#include <gtest/gtest.h>

namespace vd::engine::intelligence {
namespace {

struct Case {
  std::string_view html;
  std::optional<std::string_view> expected;
};

// A title is trimmed, Unicode spaces included, and a blank one gives way to og:title. Entities
// stay undecoded, and an upper-case TITLE tag is not matched.
TEST(PageTitle, Table) {
  static constexpr std::array kCases = std::to_array<Case>({
      {"<html><title lang=\"en\">  My Clip \n</title></html>", "My Clip"},
      {"<title>   </title><meta property=\"og:title\" content=\"From OG\">", "From OG"},
      {"<meta name=x content=\"From OG\" property=\"og:title\" />", "From OG"},
      {"<TITLE>Loud</TITLE>", std::nullopt},
      {"<title>Tom &amp; Jerry</title>", "Tom &amp; Jerry"},
      {"<title>First</title><title>Second</title>", "First"},
      {"<title>\u3000</title>", std::nullopt},
      {"no markup at all", std::nullopt},
  });
  for (const auto& c : kCases) {
    EXPECT_EQ(page_title(c.html), c.expected) << c.html;
  }
}

// Unlike the title, the address is returned untrimmed and a relative one is not resolved. The
// first og:image wins, and single-quoted attributes are not matched.
TEST(PageThumbnail, Table) {
  static constexpr std::array kCases = std::to_array<Case>({
      {"<meta property=\"og:image\" content=\"https://img.example/a.jpg\">", "https://img.example/a.jpg"},
      {"<meta content=\" /rel/b.png \" property=\"og:image\">", " /rel/b.png "},
      {"<meta property=\"og:image\" content=\"1.jpg\"><meta property=\"og:image\" content=\"2.jpg\">", "1.jpg"},
      {"<meta property='og:image' content='single.jpg'>", std::nullopt},
      {"<title>none</title>", std::nullopt},
  });
  for (const auto& c : kCases) {
    EXPECT_EQ(page_thumbnail(c.html), c.expected) << c.html;
  }
}

}  // namespace
}  // namespace vd::engine::intelligence
