/*
 * Builds a task's download folder from a base folder and takes such a folder apart again by
 * comparing its trailing names. Both directions use the same records names, so the stripping
 * recognises what the building appended.
 */
#include "engine/task_manager/task_folders.h"

#include <array>
#include <string_view>

namespace vd::engine::task_manager {

namespace {

using records::Category;
using records::Platform;

// A platform missing here would have its folder left in place by strip_classified_dirs.
constexpr std::array kAllPlatforms = {Platform::Youtube, Platform::Tiktok,   Platform::Instagram, Platform::Twitter,
                                      Platform::Bilibili, Platform::Vimeo,   Platform::Douyin,    Platform::Youku,
                                      Platform::Acfun,   Platform::Ixigua,   Platform::Kuaishou,  Platform::Tencent,
                                      Platform::Other};

bool is_platform_folder(std::string_view name) {
  for (const auto platform : kAllPlatforms) {
    if (name == records::folder_name(platform)) {
      return true;
    }
  }
  return name == "Tencent Video";
}

// The path without its last component when `matches` accepts that component's name.
template <class Matches>
std::filesystem::path without_last_if(const std::filesystem::path& path, Matches matches) {
  // A path that ends in a separator has an empty last component and comes back unchanged.
  const auto name = path.filename();
  if (name.empty() || !matches(name.string())) {
    return path;
  }
  return path.parent_path();
}

}  // namespace

std::filesystem::path classified_output_dir(const std::filesystem::path& base, Platform platform, Category category,
                                            bool auto_classify) {
  auto folder = base / records::folder_name(platform);
  if (auto_classify && category != Category::Other) {
    folder /= records::display_name(category);
  }
  return folder;
}

std::filesystem::path strip_classified_dirs(const std::filesystem::path& output_path, Category category) {
  auto path = output_path;
  // The category is the inner folder, so it goes first: base/P/C becomes base/P, then base.
  // Without that step the platform test would see C and strip nothing.
  if (category != Category::Other) {
    path = without_last_if(path, [&](const std::string& name) { return name == records::display_name(category); });
  }
  return without_last_if(path, is_platform_folder);
}

}  // namespace vd::engine::task_manager
