/*
 * Creates a temporary folder with a single owner, writes files into it, and deletes the whole tree
 * when that owner is destroyed or assigned over. An empty path means nothing is owned.
 */
#include "platform/private_dir.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "platform/folders.h"

namespace vd::platform {

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

}  // namespace

std::expected<PrivateDir, std::error_code> PrivateDir::create(std::string_view prefix) {
  // mkdtemp replaces the six X's in place, so this string then holds the real folder name.
  std::string pattern = (temp_dir() / (std::string(prefix) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    return std::unexpected(last_error());
  }
  return PrivateDir(std::filesystem::path(pattern));
}

PrivateDir::PrivateDir(PrivateDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}

PrivateDir& PrivateDir::operator=(PrivateDir&& other) noexcept {
  if (this != &other) {
    remove();
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

PrivateDir::~PrivateDir() { remove(); }

void PrivateDir::remove() {
  if (!path_.empty()) {
    std::error_code ignored;
    // This overload reports failure through the code instead of throwing, so a failed removal
    // passes silently.
    std::filesystem::remove_all(path_, ignored);
    path_.clear();
  }
}

std::expected<std::filesystem::path, std::error_code> PrivateDir::write_file(std::string_view name,
                                                                            std::string_view content) const {
  auto path = path_ / std::string(name);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    return std::unexpected(last_error());
  }
  std::size_t written = 0;
  while (written < content.size()) {
    // write may accept fewer bytes than offered: if 4 of 10 are taken, the next round offers 6
    // from offset 4.
    const auto count = ::write(fd, content.data() + written, content.size() - written);
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count <= 0) {
      // Saved first, since close may change errno.
      const auto error = last_error();
      ::close(fd);
      return std::unexpected(error);
    }
    written += static_cast<std::size_t>(count);
  }
  if (::close(fd) != 0) {
    return std::unexpected(last_error());
  }
  return path;
}

}  // namespace vd::platform
