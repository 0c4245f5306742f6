/*
 * Reads a file's bytes through one descriptor into a string held to the caller's limit. The
 * optional-returning entry point goes through the error-returning one, which opens the path, hands
 * the descriptor to the read loop and closes it whatever the loop returned. Failures travel as
 * errno values in the generic category.
 */
#include "platform/read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>

namespace vd::platform {

namespace {

std::unexpected<std::error_code> failure(int error) {
  return std::unexpected(std::error_code(error, std::generic_category()));
}

std::expected<std::string, std::error_code> read_open_file(int fd, std::size_t max_bytes) {
  std::string content;
  struct stat status {};
  // The size is only a hint: a pipe, or a file that reports zero, skips this check and is measured
  // by the loop below.
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0) {
    const auto size = static_cast<std::uintmax_t>(status.st_size);
    if (size > max_bytes) {
      return failure(EFBIG);
    }
    // One allocation of the right size: a long file is not copied again each time the text outgrows its space.
    content.reserve(static_cast<std::size_t>(size));
  }
  std::array<char, 65536> buffer{};
  for (;;) {
    const auto got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      return failure(errno);
    }
    if (got == 0) {
      return content;
    }
    // The content never exceeds the limit, so the subtraction cannot wrap. With a limit of 10 and
    // 8 bytes held, 2 more pass and 3 fail.
    if (static_cast<std::size_t>(got) > max_bytes - content.size()) {
      return failure(EFBIG);
    }
    content.append(buffer.data(), static_cast<std::size_t>(got));
  }
}

}  // namespace

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  auto content = read_file_or_error(path);
  if (!content) {
    return std::nullopt;
  }
  return std::move(*content);
}

std::expected<std::string, std::error_code> read_file_or_error(const std::filesystem::path& path,
                                                               std::size_t max_bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return failure(errno);
  }
  auto content = read_open_file(fd, max_bytes);
  ::close(fd);
  return content;
}

}  // namespace vd::platform
