/*
 * Checks two path functions that work in opposite directions: one appends platform and category
 * folders to a base folder, the other takes them off again. Both are driven by tables of plain
 * paths and need no files on disk.
 */
#include "engine/task_manager/task_folders.h"

#include <array>

#include <gtest/gtest.h>

namespace vd::engine::task_manager {
namespace {

using records::Category;
using records::Platform;

TEST(TaskFolders, ClassifiedFolderNames) {
  struct Case {
    Platform platform;
    Category category;
    bool auto_classify;
    std::string_view folder;
  };
  // The category folder is added only with auto_classify on and a category other than Other; the
  // platform folder is there in each case.
  constexpr std::array<Case, 6> cases = {{
      {Platform::Youtube, Category::Shorts, false, "D/YouTube"},
      {Platform::Youtube, Category::Shorts, true, "D/YouTube/Shorts"},
      {Platform::Youtube, Category::Other, true, "D/YouTube"},
      {Platform::Twitter, Category::Music, true, "D/Twitter/Music"},
      {Platform::Tencent, Category::Other, false, "D/Tencent"},
      {Platform::Acfun, Category::Education, true, "D/AcFun/Education"},
  }};
  for (const auto& [platform, category, auto_classify, folder] : cases) {
    EXPECT_EQ(classified_output_dir("D", platform, category, auto_classify), std::filesystem::path(folder))
        << folder;
  }
}

TEST(TaskFolders, StripsOnlyClassifiedFolders) {
  struct Case {
    std::string_view path;
    Category category;
    std::string_view base;
  };
  // The last folder goes if it names the task's category, then the next if it names a platform.
  // "D/YouTube/Music" with Shorts therefore stays whole, and "D/Other/Other" loses one level.
  // Matching is case-sensitive, and a trailing slash leaves an empty last part that matches
  // nothing.
  constexpr std::array<Case, 7> cases = {{
      {"D/YouTube/Shorts", Category::Shorts, "D"},
      {"D/YouTube/Music", Category::Shorts, "D/YouTube/Music"},
      {"D/Vimeo", Category::Gaming, "D"},
      {"D/Tencent Video", Category::Other, "D"},
      {"D/Other/Other", Category::Other, "D/Other"},
      {"D/youtube", Category::Other, "D/youtube"},
      {"D/YouTube/", Category::Other, "D/YouTube/"},
  }};
  for (const auto& [path, category, base] : cases) {
    EXPECT_EQ(strip_classified_dirs(path, category), std::filesystem::path(base)) << path;
  }
}

}  // namespace
}  // namespace vd::engine::task_manager
