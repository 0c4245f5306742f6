/*
 * Pins how a category is chosen from a URL or from a title with its platform, and how a task's tag
 * list is put together from title, platform and category. The functions are called directly on
 * literal input, so no folder and no process is involved. The tables hold titles that could fit
 * more than one category, which makes the order of the checks part of what is tested.
 */
#include "engine/media/category.h"

#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vd::engine::media {
namespace {

using records::Category;
using records::Platform;

struct UrlCase {
  std::string_view url;
  Category category;
};

TEST(CategoryFromUrl, FindsShortVideoUrls) {
  constexpr std::array<UrlCase, 5> cases = {{
      {"https://www.youtube.com/SHORTS/abc", Category::Shorts},
      {"https://www.tiktok.com/@user/video/1", Category::Shorts},
      {"https://www.instagram.com/reel/xyz/", Category::Shorts},
      {"https://www.youtube.com/watch?v=abc", Category::Other},
      {"https://vimeo.com/123", Category::Other},
  }};
  for (const auto& [url, category] : cases) {
    EXPECT_EQ(category_from_url(url), category) << url;
  }
}

struct TitleCase {
  std::string_view title;
  Platform platform;
  Category category;
};

// Words match inside longer ones: "Shortcut" gives Shorts and "Lemmvision" gives Music through its
// "mv". "MV tutorial" gives Tutorial, so that list is tried before the music one. The platform
// decides when the title has no hit: "Live at the arena" is Other on YouTube but Shorts on TikTok
// and Douyin. Full-width letters are not folded to ASCII, hence Other.
TEST(ClassifyCategory, FirstListWithAHitDecides) {
  constexpr std::array<TitleCase, 10> cases = {{
      {"How to bake bread", Platform::Youtube, Category::Tutorial},
      {"Shortcut keys explained", Platform::Youtube, Category::Shorts},
      {"Elden Ring game review", Platform::Youtube, Category::Gaming},
      {"Live at the arena", Platform::Youtube, Category::Other},
      {"Live at the arena", Platform::Tiktok, Category::Shorts},
      {"Live at the arena", Platform::Douyin, Category::Shorts},
      {"Lemmvision presents", Platform::Vimeo, Category::Music},
      {"MV tutorial", Platform::Vimeo, Category::Tutorial},
      {"新闻联播", Platform::Bilibili, Category::News},
      {"ＴＵＴＯＲＩＡＬ", Platform::Youtube, Category::Other},
  }};
  for (const auto& [title, platform, category] : cases) {
    EXPECT_EQ(classify_category(title, platform), category) << title;
  }
}

TEST(BuildTaskTags, TopicsThenHashtagsWithoutDuplicates) {
  EXPECT_EQ(build_task_tags("How to bake bread", Platform::Youtube, Category::Tutorial),
            (std::vector<std::string>{"Tutorial", "YouTube"}));
  // Duplicates are judged by exact case, so "Linux" from the title and "linux" from the hashtag
  // both stay.
  EXPECT_EQ(build_task_tags("Linux kernel tutorial #linux #Ubuntu", Platform::Youtube, Category::Tutorial),
            (std::vector<std::string>{"Tutorial", "YouTube", "Linux", "linux", "Ubuntu"}));
  // The category and platform labels are not checked against each other, so "Other" stands twice.
  EXPECT_EQ(build_task_tags("plain", Platform::Other, Category::Other),
            (std::vector<std::string>{"Other", "Other"}));
  // Leading hash signs are stripped. "#" leaves an empty tag, "##" leaves the same one again and
  // is dropped, and "##a" leaves "a".
  EXPECT_EQ(build_task_tags("x # ## ##a", Platform::Twitter, Category::Other),
            (std::vector<std::string>{"Other", "Twitter/X", "", "a"}));
}

// The limit counts the two labels as well: 2 labels and 8 hashtags make 10, so "g" and "h" fall
// off the end.
TEST(BuildTaskTags, KeepsTheFirstEight) {
  const auto tags = build_task_tags("#a #b #c #d #e #f #g #h", Platform::Tencent, Category::Music);
  EXPECT_EQ(tags, (std::vector<std::string>{"Music", "Tencent Video", "a", "b", "c", "d", "e", "f"}));
}

}  // namespace
}  // namespace vd::engine::media
