/*
 * Forks, runs a callback in the child and carries its string to the parent through a pipe. The
 * parent reads to end of file before it reaps the child; the other order could block both once the
 * text outgrew the pipe's buffer.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <stdexcept>

namespace vd::test {

namespace {

void write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const auto written = ::write(fd, text.data() + done, text.size() - done);
    if (written < 0 && errno == EINTR) {
      continue;
    }
    // Only the child calls this, so a failed write ends that process with code 3.
    if (written <= 0) {
      ::_exit(3);
    }
    done += static_cast<std::size_t>(written);
  }
}

}  // namespace

ChildResult run_in_child(const std::function<std::string()>& body) {
  std::array<int, 2> pipe_fds{};
  if (::pipe2(pipe_fds.data(), O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    throw std::runtime_error("fork failed");
  }
  if (pid == 0) {
    ::close(pipe_fds[0]);
    int code = 0;
    try {
      write_all(pipe_fds[1], body());
    } catch (...) {
      // Nothing may unwind past here, or the child would go on running the parent's test code.
      code = 2;
    }
    ::close(pipe_fds[1]);
    ::_exit(code);
  }
  ::close(pipe_fds[1]);
  ChildResult result;
  std::array<char, 4096> buffer{};
  for (;;) {
    const auto got = ::read(pipe_fds[0], buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      break;
    }
    result.output.append(buffer.data(), static_cast<std::size_t>(got));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed by a signal has no exit status and yields -1.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace vd::test
