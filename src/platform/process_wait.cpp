#include "platform/process.h"

#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/process_internal.h"

namespace vd::platform {

using process_internal::close_fd;
using process_internal::kCancelPollSlice;
using process_internal::poll_readable;

namespace {

std::optional<ExitStatus> status_from(const siginfo_t& info) {
  if (info.si_pid == 0) {
    return std::nullopt;
  }
  if (info.si_code == CLD_EXITED) {
    return ExitStatus{info.si_status, std::nullopt};
  }
  return ExitStatus{128 + info.si_status, info.si_status};
}

}  // namespace

Child::~Child() { release(); }

void Child::release() {
  if (pid_ > 0 && !reaped_) {
    kill_tree();
    disown();
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
  }
  close_fd(pidfd_);
}

std::optional<ExitStatus> Child::try_wait() {
  if (status_ || pid_ <= 0) {
    return status_;
  }
  siginfo_t info{};
  // WNOWAIT keeps the zombie, and with it the pid, until reap() or the destructor.
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) < 0) {
    if (errno != EINTR) {
      return std::nullopt;
    }
  }
  status_ = status_from(info);
  return status_;
}

bool Child::await_exit(const CancelToken* cancel) {
  while (!try_wait()) {
    if (cancel != nullptr && cancel->is_cancelled()) {
      return false;
    }
    poll_readable(pidfd_, kCancelPollSlice);
  }
  return true;
}

ExitStatus Child::wait(const CancelToken& cancel) {
  if (!await_exit(&cancel)) {
    kill_tree();
    // Not a token: once the exit has begun, every token reads as tripped.
    await_exit(nullptr);
  }
  return status_.value_or(ExitStatus{});
}

// The unreaped child keeps its pid, and with it its group's id, from being given to anyone else, so the group
// kill cannot reach a stranger; the child itself is signalled through its pidfd, which names only this process.
void Child::kill_tree() {
  if (pid_ > 0 && !reaped_) {
    ::kill(-pid_, SIGKILL);
    ::syscall(SYS_pidfd_send_signal, pidfd_, SIGKILL, nullptr, 0);
  }
}

void Child::disown() {
  if (pid_ > 0) {
    process_internal::forget_child(pid_);
  }
}

ExitStatus Child::reap() {
  const auto status = wait();
  if (pid_ > 0 && !reaped_) {
    disown();
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
  }
  return status;
}

void kill_process_tree(ProcessId pid) {
  if (pid <= 1 || pid > static_cast<ProcessId>(INT_MAX)) {
    return;
  }
  const auto id = static_cast<pid_t>(pid);
  ::kill(-id, SIGKILL);
  ::kill(id, SIGKILL);
}

}  // namespace vd::platform
