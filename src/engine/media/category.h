#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "records/task_enums.h"

namespace vd::engine::media {

// Labels for tasks: a first category from the URL, the finished task's category from its title, and its tags.
// Pure; keyword tests are plain substring tests on the Unicode lower-cased text.

// `shorts` for short-video URLs, else `other`.
[[nodiscard]] records::Category category_from_url(std::string_view url);
[[nodiscard]] records::Category classify_category(std::string_view title, records::Platform platform);
// At most eight tags: category and platform display names, topics from the title, then its hashtags.
[[nodiscard]] std::vector<std::string> build_task_tags(std::string_view title, records::Platform platform,
                                                       records::Category category);

}  // namespace vd::engine::media
