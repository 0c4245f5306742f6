#pragma once

#include <filesystem>

namespace vd::platform {

// Folder of the running executable (parent of /proc/self/exe), or "." when that cannot be had. config.json,
// tasks.json, logs/ and 3rd/ live here: the application is a portable folder.
[[nodiscard]] std::filesystem::path exe_dir();

// Tests point exe_dir() at a temporary folder; an empty path restores the real one.
void override_exe_dir_for_testing(const std::filesystem::path& dir);

}  // namespace vd::platform
