#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/cancel_token.h"

// The one way this program starts outside programs.
//
// Contract:
// - Arguments are separate strings handed to the program as they are; no shell ever sees them.
// - A bare program name (no "/") is looked up on the PATH of the command's own environment.
// - Standard input is /dev/null. Standard output and error are each piped or discarded; the child gets no other
//   descriptor of ours. Pipes are close-on-exec, so no other child inherits them: a reader sees the end of its
//   stream when its own child and that child's descendants have closed it.
// - Every child leads its own process group (its pgid is its pid), so the child and everything it starts can be
//   killed together with kill_process_tree.
// - A `Child` owns its process. Waiting observes the exit but leaves the process unreaped (a zombie) until the
//   handle is reaped or dropped, so its pid cannot be reused by a stranger while the handle lives. Whoever has
//   put the pid in a slot or registry must take it out before reaping or dropping the handle.
// - Dropping a `Child` kills its process group and reaps it. Nothing here calls waitpid(-1): other libraries
//   (WebKitGTK) have children of their own.
// - Waits that take a CancelToken kill the process group as soon as the token trips (cancel or deadline) and then
//   wait for the killed child; the caller asks the token whether that happened.
// - Once the process's exit has begun (process_exit.h) nothing starts, and every child still owned is killed.
namespace vd::platform {

using ProcessId = std::uint32_t;

// The child's environment, built by the caller (starting from a copy of ours, usually).
class Environment {
 public:
  // A copy of this process's environment.
  [[nodiscard]] static Environment current();
  [[nodiscard]] static Environment empty() { return {}; }

  void set(std::string_view name, std::string_view value);
  void unset(std::string_view name);
  [[nodiscard]] std::optional<std::string> get(std::string_view name) const;
  // "NAME=value" entries in name order.
  [[nodiscard]] std::vector<std::string> entries() const;

 private:
  std::map<std::string, std::string, std::less<>> variables_;
};

enum class Output { Pipe, Discard };

struct Command {
  std::string program;  // a path, or a bare name looked up on the PATH of `environment`
  std::vector<std::string> args;
  Environment environment = Environment::current();
  Output stdout_mode = Output::Pipe;
  Output stderr_mode = Output::Pipe;
};

// How a child ended: its exit code, or 128 + the signal number when a signal ended it (never 0 then).
struct ExitStatus {
  int code = 0;
  std::optional<int> signal;

  [[nodiscard]] bool success() const { return code == 0; }
  bool operator==(const ExitStatus&) const = default;
};

enum class ReadStatus { Line, Overlong, End, Cancelled, TimedOut };

// Whether a reader goes on after `status`: it got a line, or one was dropped.
[[nodiscard]] constexpr bool reads_on(ReadStatus status) {
  return status == ReadStatus::Line || status == ReadStatus::Overlong;
}

// A line read from a child's output is dropped past this length.
inline constexpr std::size_t kOutputLineLimit = 4 * 1024 * 1024;
// A capture keeps at most this much of each stream.
inline constexpr std::size_t kCaptureLimit = 256 * 1024 * 1024;

class Child;
struct CapturedOutput;

// The read end of one output pipe of a child. Independent of the `Child` once taken out of it, so a reader thread
// can own it while another thread waits for the process.
class OutputPipe {
 public:
  explicit OutputPipe(int fd);
  OutputPipe(OutputPipe&& other) noexcept;
  OutputPipe& operator=(OutputPipe&& other) noexcept;
  OutputPipe(const OutputPipe&) = delete;
  OutputPipe& operator=(const OutputPipe&) = delete;
  ~OutputPipe();

  // Reads the next line into `line`: the bytes up to the next "\n", without it and without a "\r" just before
  // it; at the end of the stream the bytes left without a "\n" count as a last line. Returns Line, End (end of
  // stream or a read error), Cancelled as soon as `cancel` trips, or TimedOut when `timeout` passes first.
  // Bytes of an unfinished line are kept for the next call. A line that grows past kOutputLineLimit is dropped:
  // Overlong is returned once, as soon as it passes the limit, and the rest of it is skipped unkept. Each byte is
  // looked at once, however long its line.
  ReadStatus read_line(std::string& line, const CancelToken& cancel = {},
                       std::optional<std::chrono::milliseconds> timeout = std::nullopt);

  [[nodiscard]] int fd() const { return fd_; }

 private:
  friend CapturedOutput capture(Child& child, const CancelToken& cancel, std::size_t limit);
  // Line or Overlong for the next whole line buffered; none when there is none.
  std::optional<ReadStatus> take_buffered_line(std::string& line);
  // Skips the rest of a dropped line; true once its end was found.
  bool skip_dropped_line();
  // The bytes read and not yet handed out, taken out of the pipe.
  std::string take_unread();
  // Appends what one read gives; marks the end of the stream (or a read error) as ended.
  void fill();

  int fd_ = -1;
  // buffer_[start_, end) is unread; of it, the first scanned_ bytes hold no "\n".
  std::string buffer_;
  std::size_t start_ = 0;
  std::size_t scanned_ = 0;
  bool dropping_ = false;  // inside a line that passed the limit
  bool ended_ = false;
};

class Child {
 public:
  // Starts the command. Fails with the system's error when the program cannot be found or started, and with
  // operation_canceled once the exit has begun.
  [[nodiscard]] static std::expected<Child, std::error_code> spawn(const Command& command);
  // Starts a program meant to outlive this one (an update package) and lets go of it at once: never killed nor
  // reaped, not even by the exit; should it end first, it stays a zombie until this process ends. Fails as
  // spawn() does.
  [[nodiscard]] static std::expected<void, std::error_code> start_detached(const Command& command);

  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // Kills the process group and reaps the child unless it was reaped already.
  ~Child();

  [[nodiscard]] ProcessId pid() const { return static_cast<ProcessId>(pid_); }

  // The pipes, once each; none when that stream was discarded or was taken already.
  [[nodiscard]] std::optional<OutputPipe> take_stdout();
  [[nodiscard]] std::optional<OutputPipe> take_stderr();

  // Without waiting: the exit status once the child has ended, else none.
  [[nodiscard]] std::optional<ExitStatus> try_wait();
  // Waits for the exit; when `cancel` trips first, kills the process group and waits for that.
  ExitStatus wait(const CancelToken& cancel = {});
  // kill(-pgid, SIGKILL), then the child itself through its pidfd; nothing after the child was reaped.
  void kill_tree();
  // Reaps the (ended or killed) child now; the pid must no longer be in any slot or registry.
  ExitStatus reap();

 private:
  friend CapturedOutput capture(Child& child, const CancelToken& cancel, std::size_t limit);
  Child(pid_t pid, int pidfd, std::optional<OutputPipe> out, std::optional<OutputPipe> err);
  // Starts the command; an owned child is killed by the exit, a detached one is not.
  static std::expected<Child, std::error_code> start(const Command& command, bool owned);
  void release();
  // Blocks until the exit is observable or `cancel` (when given) trips; true on exit.
  bool await_exit(const CancelToken* cancel);
  // The pid no longer names this child: its reaping, or its letting go, follows.
  void disown();

  pid_t pid_ = -1;
  int pidfd_ = -1;
  bool reaped_ = false;
  std::optional<ExitStatus> status_;
  std::optional<OutputPipe> stdout_;
  std::optional<OutputPipe> stderr_;
};

// The file that spawning `command` would start: its program when that holds a "/", else the first executable
// regular file of that name on the PATH of its environment. Fails with ENOENT when there is none.
[[nodiscard]] std::expected<std::string, std::error_code> resolve_program(const Command& command);

struct CapturedOutput {
  ExitStatus status;
  std::string out;  // raw bytes of standard output (empty when discarded)
  std::string err;  // raw bytes of standard error (empty when discarded)
  bool over_limit = false;  // a stream passed the capture's limit and the child was killed for it
};

// Drains both pipes of `child` together (a chatty stream cannot stall the other) until the child has exited and
// its pipes are empty, then waits. When `cancel` trips first the process group is killed; what was read so far
// is kept. A stream that would pass `limit` bytes kills the process group too, keeps its first `limit` bytes and
// sets `over_limit`. Bytes a leftover descendant writes after the child's exit are not waited for.
CapturedOutput capture(Child& child, const CancelToken& cancel = {}, std::size_t limit = kCaptureLimit);

// Starts the command and captures it as above.
[[nodiscard]] std::expected<CapturedOutput, std::error_code> run_and_capture(const Command& command,
                                                                             const CancelToken& cancel = {});

// Kills the process group led by `pid` and then `pid` itself with SIGKILL, ignoring every error. Only for a pid
// of our own child that is not yet reaped, and that its owner cannot reap meanwhile (prefer Child::kill_tree);
// 0 and 1 are refused (they would name our own group or every process).
void kill_process_tree(ProcessId pid);

}  // namespace vd::platform
