#include "platform/folders.h"

#include <mutex>
#include <system_error>

namespace vd::platform {

namespace {
std::mutex override_mutex;
std::filesystem::path override_dir;
}  // namespace

std::filesystem::path exe_dir() {
  {
    std::lock_guard lock(override_mutex);
    if (!override_dir.empty()) {
      return override_dir;
    }
  }
  std::error_code error;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || !exe.has_parent_path()) {
    return ".";
  }
  return exe.parent_path();
}

void override_exe_dir_for_testing(const std::filesystem::path& dir) {
  std::lock_guard lock(override_mutex);
  override_dir = dir;
}

}  // namespace vd::platform
