/*
 * Leaves the refusal to replace to the kernel, and falls back to a look and a plain rename where
 * that is unsupported.
 */
#include "platform/rename_file.h"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <system_error>

namespace vd::platform {

int rename_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return 0;
  }
  if (errno != EINVAL && errno != ENOSYS) {
    return errno;
  }
  std::error_code error;
  // Links are not followed, so a dangling link at the target counts as taken.
  if (std::filesystem::symlink_status(to, error).type() != std::filesystem::file_type::not_found) {
    return EEXIST;
  }
  std::filesystem::rename(from, to, error);
  return error.value();
}

}  // namespace vd::platform
