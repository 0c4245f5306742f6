#include "platform/read_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace vd::platform {

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  auto content = read_file_or_error(path);
  if (!content) {
    return std::nullopt;
  }
  return std::move(*content);
}

std::expected<std::string, std::error_code> read_file_or_error(const std::filesystem::path& path) {
  const auto failure = [](int error) { return std::unexpected(std::error_code(error, std::generic_category())); };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return failure(errno);
  }
  std::string content;
  std::array<char, 65536> buffer{};
  for (;;) {
    const auto got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      const int error = errno;
      ::close(fd);
      return failure(error);
    }
    if (got == 0) {
      break;
    }
    content.append(buffer.data(), static_cast<std::size_t>(got));
  }
  ::close(fd);
  return content;
}

}  // namespace vd::platform
