#pragma once

#include <filesystem>

#include "records/task_enums.h"

namespace vd::engine::task_manager {

// base/<platform folder>, and below it the category's folder when classification is on and the category is not
// `other`.
[[nodiscard]] std::filesystem::path classified_output_dir(const std::filesystem::path& base,
                                                          records::Platform platform, records::Category category,
                                                          bool auto_classify);

// The base folder back from a task's folder: drops a trailing category folder (of the task's own category), then a
// trailing platform folder (of any platform, "Tencent Video" included).
[[nodiscard]] std::filesystem::path strip_classified_dirs(const std::filesystem::path& output_path,
                                                          records::Category category);

}  // namespace vd::engine::task_manager
