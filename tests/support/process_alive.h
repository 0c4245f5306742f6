#pragma once

#include <chrono>
#include <filesystem>
#include <sys/types.h>

#include "platform/process.h"

namespace vd::test {

// `sleep 60` in its own process group, its output discarded.
[[nodiscard]] platform::Child sleeper();

// True while the process exists and is not a zombie: a killed grandchild may linger as a zombie of whoever
// adopted it, which counts as gone.
[[nodiscard]] bool process_alive(pid_t pid);

// Waits up to `limit` for the process to be gone; true once it is.
[[nodiscard]] bool await_process_gone(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(10));

// Waits up to `limit` for `file` to exist with some content, and returns the pid written in it (0 on time-out).
[[nodiscard]] pid_t await_pid_file(const std::filesystem::path& file,
                                   std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace vd::test
