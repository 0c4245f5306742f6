/*
 * Writes executable shell scripts that tests run in place of real tools. The version tool is a
 * script built on the same writer, so both share its folder creation and its exceptions on
 * failure.
 */
#include "support/fake_tool.h"

#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

#include <fmt/format.h>

namespace vd::test {

std::filesystem::path write_script(const std::filesystem::path& dir, std::string_view name, std::string_view body) {
  const auto path = dir / std::string(name);
  // Uses the parent of the full path, so a name containing a subfolder works too.
  std::filesystem::create_directories(path.parent_path());
  const std::string text = fmt::format("#!/bin/sh\n{}\n", body);
  // Close-on-exec, so a child started meanwhile by another thread cannot keep the script open for writing.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
  if (fd < 0) {
    throw std::runtime_error("cannot write " + path.string());
  }
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  if (!written) {
    throw std::runtime_error("short write to " + path.string());
  }
  // The mode given to open is cut by the umask and ignored for an existing file; this sets exactly
  // 0755.
  std::filesystem::permissions(path, std::filesystem::perms(0755));
  return path;
}

std::filesystem::path write_version_tool(const std::filesystem::path& dir, std::string_view name,
                                         std::string_view version, int exit_code, std::string_view flag) {
  // With flag "--version", version "1.2" and code 0, "--version" prints 1.2 and exits 0, while
  // "-version" exits 2.
  return write_script(dir, name,
                      fmt::format("if [ \"$1\" = '{}' ]; then echo '{}'; exit {}; fi\nexit 2", flag, version, exit_code));
}

}  // namespace vd::test
