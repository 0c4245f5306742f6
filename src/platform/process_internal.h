#pragma once

#include <poll.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <shared_mutex>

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

// The exit's side of starting and reaping children (process_exit.cpp). A child is started while the hold is kept,
// and none is given once the exit has begun; the exit waits until every hold has been let go.
[[nodiscard]] std::optional<std::shared_lock<std::shared_mutex>> hold_off_exit();
// A child started under the hold that the exit kills while it runs; forgotten before it is reaped, so the exit
// never signals a pid that may have been given to a stranger.
void adopt_child(pid_t pid);
void forget_child(pid_t pid);

inline bool poll_readable(int fd, std::chrono::milliseconds timeout) {
  pollfd entry{fd, POLLIN, 0};
  const int rc = ::poll(&entry, 1, static_cast<int>(timeout.count()));
  return rc > 0 && (entry.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

}  // namespace vd::platform::process_internal
