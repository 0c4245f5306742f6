#pragma once

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>

// Pieces the process layer's own files share; not for use outside src/platform/process_*.cpp.
namespace vd::platform::process_internal {

// Waits wake up this often to look at their CancelToken, which has no descriptor to poll.
inline constexpr auto kCancelPollSlice = std::chrono::milliseconds(50);
inline constexpr std::size_t kReadChunk = 8192;

inline void close_fd(int& fd) {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

inline bool poll_readable(int fd, std::chrono::milliseconds timeout) {
  pollfd entry{fd, POLLIN, 0};
  const int rc = ::poll(&entry, 1, static_cast<int>(timeout.count()));
  return rc > 0 && (entry.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

}  // namespace vd::platform::process_internal
