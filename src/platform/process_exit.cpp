#include "platform/process_exit.h"

#include <signal.h>

#include <atomic>
#include <mutex>
#include <set>

#include "platform/process_internal.h"

namespace vd::platform {

namespace {

struct ExitState {
  std::atomic<bool> begun{false};
  // Shared by each start of a child, taken whole by the exit.
  std::shared_mutex starting;
  std::mutex mutex;
  std::set<pid_t> running;  // under `mutex`
};

// Never destroyed: threads that outlive main() may still start or reap a child.
ExitState& state() {
  static auto* exit_state = new ExitState();
  return *exit_state;
}

}  // namespace

void begin_exit() {
  auto& exit = state();
  const std::unique_lock no_start(exit.starting);
  if (exit.begun.exchange(true)) {
    return;
  }
  // An owner forgets its child under this lock before reaping it, so every pid here is still unreaped.
  const std::lock_guard lock(exit.mutex);
  for (const pid_t pid : exit.running) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
  }
}

bool exit_begun() { return state().begun.load(std::memory_order_acquire); }

namespace process_internal {

std::optional<std::shared_lock<std::shared_mutex>> hold_off_exit() {
  auto& exit = state();
  std::shared_lock hold(exit.starting);
  if (exit.begun.load()) {
    return std::nullopt;
  }
  return hold;
}

void adopt_child(pid_t pid) {
  auto& exit = state();
  const std::lock_guard lock(exit.mutex);
  exit.running.insert(pid);
}

void forget_child(pid_t pid) {
  auto& exit = state();
  const std::lock_guard lock(exit.mutex);
  exit.running.erase(pid);
}

}  // namespace process_internal

}  // namespace vd::platform
