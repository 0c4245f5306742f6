/*
 * Starts a process to watch and waits for processes to end or to write their pid, by polling /proc
 * or a file. Deadlines use the steady clock, so a change of the wall time does not move them.
 */
#include "support/process_alive.h"

#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace vd::test {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPollInterval = std::chrono::milliseconds(10);

}  // namespace

platform::Child sleeper() {
  auto child = platform::Child::spawn({.program = "sleep",
                                       .args = {"60"},
                                       .stdout_mode = platform::Output::Discard,
                                       .stderr_mode = platform::Output::Discard});
  EXPECT_TRUE(child.has_value());
  return std::move(*child);
}

bool process_alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string pid_field;
  std::string name;
  std::string state;
  // For "4242 (sleep) S" the third word is the state. Once the process is gone the file does not
  // open, the reads fail and the answer is false.
  return static_cast<bool>(stat >> pid_field >> name >> state) && state != "Z";
}

bool await_process_gone(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (process_alive(pid)) {
    // Tested after the look at the process, so even a zero limit gets one look.
    if (Clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  return true;
}

pid_t await_pid_file(const std::filesystem::path& file, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    pid_t pid = 0;
    if (std::ifstream(file) >> pid && pid > 0) {
      return pid;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  return 0;
}

}  // namespace vd::test
