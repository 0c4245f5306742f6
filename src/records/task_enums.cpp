/*
 * Turns platform, category and downloader values into fixed texts, mostly by using the
 * enumerator's number as an index into a constant table. The returned views point at string
 * literals, so they stay valid for the whole run.
 */
#include "records/task_enums.h"

namespace vd::records {
namespace {

// Entries follow the order of Platform's enumerators: Twitter is 3 and picks "Twitter/X". The
// compiler rejects an extra entry but not a swapped one.
constexpr std::array<std::string_view, 13> kPlatformDisplayNames = {
    "YouTube", "TikTok", "Instagram", "Twitter/X", "Bilibili", "Vimeo",        "Douyin",
    "Youku",   "AcFun",  "Ixigua",    "Kuaishou",  "Tencent Video", "Other"};

// Same order as above; a slash here would split the folder name into two path levels.
constexpr std::array<std::string_view, 13> kPlatformFolderNames = {
    "YouTube", "TikTok", "Instagram", "Twitter",  "Bilibili", "Vimeo", "Douyin",
    "Youku",   "AcFun",  "Ixigua",    "Kuaishou", "Tencent",  "Other"};

constexpr std::array<std::string_view, 10> kCategoryDisplayNames = {
    "Tutorial", "Music", "Shorts", "Gaming", "Vlog", "News", "Sports", "Education", "Entertainment", "Other"};

}  // namespace

std::string_view display_name(Platform platform) { return kPlatformDisplayNames[static_cast<std::size_t>(platform)]; }
std::string_view folder_name(Platform platform) { return kPlatformFolderNames[static_cast<std::size_t>(platform)]; }
std::string_view display_name(Category category) { return kCategoryDisplayNames[static_cast<std::size_t>(category)]; }

std::string_view debug_name(DownloadStrategy strategy) {
  return strategy == DownloadStrategy::Native ? "Native" : "YtDlp";
}

}  // namespace vd::records
