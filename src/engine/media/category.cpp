/*
 * Sorts tasks into categories and builds their tags by searching lower-cased titles and addresses
 * for fixed keywords. Two tables drive the title functions: for a category the first matching list
 * wins, for tags every matching topic counts. build_task_tags takes the category as an argument,
 * so the caller has to settle that first.
 */
#include "engine/media/category.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <span>

#include "platform/unicode.h"
#include "platform/white_space.h"

namespace vd::engine::media {

namespace {

using records::Category;
using records::Platform;

constexpr std::string_view kTiktokWebDomain = "tiktok.com";
constexpr std::size_t kMaxTags = 8;

// Keywords must be in lower case, because the text they are searched in is lower-cased. Row order
// matters: "Minecraft tutorial" is Tutorial, since that list is tried before Gaming.
struct CategoryKeywords {
  Category category;
  std::initializer_list<std::string_view> keywords;
};

// Tested in this order; the first list with a hit decides.
const std::array<CategoryKeywords, 8> kCategoryKeywords = {{
    {Category::Tutorial,
     {"tutorial", "how to", "howto", "guide", "lesson", "教程", "教学", "入门", "入门指南", "step by step"}},
    {Category::Music,
     {"official music video", "lyrics", "audio", "remix", "album", "single", "feat.", "ft.", "music video", "mv ",
      "official mv", "live session", "音乐", "歌曲", "mv", "现场"}},
    {Category::Gaming,
     {"gameplay", "walkthrough", "playthrough", "lets play", "let's play", "gaming", "game review", "speedrun",
      "minecraft", "fortnite", "gta", "elden ring", "游戏", "实况", "通关", "解说"}},
    {Category::Vlog, {"vlog", "day in my life", "my day", "routine", "travel vlog", "daily vlog", "日常", "旅行"}},
    {Category::News, {"breaking news", "news report", "live news", "新闻", "报道", "快讯"}},
    {Category::Sports,
     {"highlights", "match", "game highlights", "goal", "touchdown", "knockout", "nba", "nfl", "fifa", "体育",
      "比赛", "进球", "集锦"}},
    {Category::Education,
     {"explained", "lecture", "course", "learn", "education", "science", "math", "history", "纪录片", "科普",
      "知识", "学习"}},
    {Category::Entertainment,
     {"funny", "comedy", "prank", "challenge", "reaction", "review", "unboxing", "搞笑", "挑战", "开箱", "测评"}},
}};

struct Topic {
  std::string_view tag;
  std::initializer_list<std::string_view> keywords;
};

// Unlike the categories, all topics are tried, and the tags follow table order: "Django on Ubuntu"
// gives Linux, then Python.
const std::array<Topic, 7> kTopics = {{
    {"Linux", {"linux", "kernel", "ubuntu", "debian"}},
    {"Kotlin", {"kotlin", "gradle", "ktor"}},
    {"Python", {"python", "django", "flask"}},
    {"JavaScript", {"javascript", "typescript", "node.js", "react"}},
    {"Tutorial", {"tutorial", "how to", "guide", "教程"}},
    {"Music", {"music", "mv", "official", "歌曲"}},
    {"Gaming", {"gameplay", "gaming", "游戏", "实况"}},
}};

bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
  return std::ranges::any_of(words, [&](std::string_view word) { return text.find(word) != std::string_view::npos; });
}

// The comparison is case-sensitive, so "Python" and "python" can both be kept.
void append_unique(std::vector<std::string>& tags, std::string_view tag) {
  if (std::ranges::find(tags, tag) == tags.end()) {
    tags.emplace_back(tag);
  }
}

}  // namespace

Category category_from_url(std::string_view url) {
  const auto lower = platform::to_lower(url);
  return contains_any(lower, {"/shorts/", kTiktokWebDomain, "/reel/"}) ? Category::Shorts : Category::Other;
}

Category classify_category(std::string_view title, Platform platform) {
  const auto lower = platform::to_lower(title);
  // Tested ahead of the table, so a title holding "short" is Shorts whatever else it mentions.
  if (contains_any(lower, {"#shorts", "short"})) {
    return Category::Shorts;
  }
  for (const auto& [category, keywords] : kCategoryKeywords) {
    if (contains_any(lower, keywords)) {
      return category;
    }
  }
  // The platform counts only when no title keyword hit: on TikTok "Funny cat" is Entertainment,
  // while "Cat" is Shorts.
  return platform == Platform::Tiktok || platform == Platform::Douyin ? Category::Shorts : Category::Other;
}

std::vector<std::string> build_task_tags(std::string_view title, Platform platform, Category category) {
  std::vector<std::string> tags{std::string(records::display_name(category)),
                                std::string(records::display_name(platform))};
  const auto lower = platform::to_lower(title);
  for (const auto& [tag, keywords] : kTopics) {
    if (contains_any(lower, keywords)) {
      append_unique(tags, tag);
    }
  }
  // Hashtags are read from the title as typed, so they keep their letter case: "#Flask" gives
  // "Flask". The size test skips a lone "#".
  for (const auto word : platform::split_white_space(title)) {
    if (word.size() >= 2 && word.front() == '#') {
      // For a word of "#" signs alone the search returns npos; min caps that at the word's length,
      // as substr throws for a start beyond the end.
      append_unique(tags, word.substr(std::min(word.find_first_not_of('#'), word.size())));
    }
  }
  // Cutting from the end drops hashtags first, then topics; the two display names stay.
  if (tags.size() > kMaxTags) {
    tags.resize(kMaxTags);
  }
  return tags;
}

}  // namespace vd::engine::media
