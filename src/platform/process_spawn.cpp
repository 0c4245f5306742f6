/*
 * Starts programs with posix_spawn and provides the environment and the PATH lookup they need.
 * start() first prepares the program path, pipes, file actions, attributes and argument arrays,
 * then takes the hold that keeps the exit from beginning. Under that hold it spawns the process,
 * opens its pidfd and, for an owned child, registers the pid for the exit to kill. spawn() and
 * start_detached() both go through it and differ in that registration and in who keeps the handle.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <utility>

#include "platform/process_internal.h"

extern char** environ;

namespace vd::platform {

using process_internal::close_fd;

namespace {

// Used only when the environment has no PATH at all; a PATH set to an empty string finds nothing.
constexpr const char* kDefaultSearchPath = "/usr/local/bin:/usr/bin:/bin";

// Takes the value as an argument because the posix_spawn functions return their error instead of
// setting errno.
std::error_code errno_code(int value) { return {value, std::generic_category()}; }

struct FileActionsDeleter {
  void operator()(posix_spawn_file_actions_t* actions) const {
    posix_spawn_file_actions_destroy(actions);
    delete actions;
  }
};
struct SpawnAttrDeleter {
  void operator()(posix_spawnattr_t* attr) const {
    posix_spawnattr_destroy(attr);
    delete attr;
  }
};
using FileActions = std::unique_ptr<posix_spawn_file_actions_t, FileActionsDeleter>;
using SpawnAttr = std::unique_ptr<posix_spawnattr_t, SpawnAttrDeleter>;

// Both ends of the pipes made for one spawn; whatever is still open is closed when it goes.
struct SpawnPipes {
  std::array<int, 2> out{-1, -1};
  std::array<int, 2> err{-1, -1};
  SpawnPipes() = default;
  SpawnPipes(const SpawnPipes&) = delete;
  SpawnPipes& operator=(const SpawnPipes&) = delete;
  // close_fd skips -1, so an end already closed or handed to an OutputPipe is not closed again.
  ~SpawnPipes() {
    for (int* fd : {&out[0], &out[1], &err[0], &err[1]}) {
      close_fd(*fd);
    }
  }
};

bool is_executable_file(const std::string& path) {
  struct stat info {};
  // The regular-file test matters because X_OK also succeeds on a folder that may be searched.
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::expected<FileActions, std::error_code> make_file_actions(const Command& command, const SpawnPipes& pipes) {
  FileActions actions(new posix_spawn_file_actions_t);
  if (const int rc = posix_spawn_file_actions_init(actions.get()); rc != 0) {
    // Released from the pointer first, so that the deleter does not destroy an object whose init
    // failed.
    delete actions.release();
    return std::unexpected(errno_code(rc));
  }
  int rc = posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  const auto route = [&](Output mode, int write_end, int target) {
    // After a failure the remaining routes do nothing, so rc keeps the first error.
    if (rc != 0) {
      return;
    }
    // The pipe ends are close-on-exec, but the copy dup2 makes is not, so only the copy survives
    // into the program.
    rc = mode == Output::Pipe ? posix_spawn_file_actions_adddup2(actions.get(), write_end, target)
                              : posix_spawn_file_actions_addopen(actions.get(), target, "/dev/null", O_WRONLY, 0);
  };
  // The child performs the actions in the order added. Both copies must precede the close-from
  // below, which would otherwise close the pipe ends before they were duplicated.
  route(command.stdout_mode, pipes.out[1], STDOUT_FILENO);
  route(command.stderr_mode, pipes.err[1], STDERR_FILENO);
  // Nothing else reaches the child, not even a descriptor that another library of this process leaves open
  // across exec for a moment (GLib's spawn pipes did: a held child then kept GLib's own spawn waiting).
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1);
  if (rc != 0) {
    return std::unexpected(errno_code(rc));
  }
  return actions;
}

// Own process group, no blocked signals, default dispositions (the parent may ignore SIGPIPE).
std::expected<SpawnAttr, std::error_code> make_spawn_attr() {
  SpawnAttr attr(new posix_spawnattr_t);
  if (const int rc = posix_spawnattr_init(attr.get()); rc != 0) {
    delete attr.release();
    return std::unexpected(errno_code(rc));
  }
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  int rc = posix_spawnattr_setflags(attr.get(), POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // Group 0 means a new group whose id is the child's own pid, which is what lets kill(-pid) reach
  // its descendants.
  if (rc == 0) rc = posix_spawnattr_setpgroup(attr.get(), 0);
  if (rc == 0) rc = posix_spawnattr_setsigmask(attr.get(), &none);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(attr.get(), &all);
  if (rc != 0) {
    return std::unexpected(errno_code(rc));
  }
  return attr;
}

// Readable when the process has ended. Through syscall(): glibc 2.36's wrapper lacks C linkage for C++.
int open_pidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

}  // namespace

// Empty PATH entries (the current folder) are skipped.
std::expected<std::string, std::error_code> resolve_program(const Command& command) {
  if (command.program.empty()) {
    return std::unexpected(errno_code(ENOENT));
  }
  if (command.program.find('/') != std::string::npos) {
    // Returned unchecked; if the file is missing or not executable, the error comes from
    // posix_spawn.
    return command.program;
  }
  const std::string search = command.environment.get("PATH").value_or(kDefaultSearchPath);
  std::size_t start = 0;
  // For "/a::/b" the rounds cover 0 to 2 ("/a"), 3 to 3 (empty, skipped) and 4 to 6 ("/b"); start
  // then becomes 7, past the size of 6, and the loop ends.
  while (start <= search.size()) {
    const auto end = std::min(search.find(':', start), search.size());
    const std::string_view dir(search.data() + start, end - start);
    if (!dir.empty()) {
      std::string candidate = std::string(dir) + "/" + command.program;
      if (is_executable_file(candidate)) {
        return candidate;
      }
    }
    start = end + 1;
  }
  return std::unexpected(errno_code(ENOENT));
}

// ---- Environment

Environment Environment::current() {
  Environment environment;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const auto equals = text.find('=');
    // Splits at the first "=", so "A=b=c" gives A the value "b=c". Entries without a name are left
    // out, and the last of any duplicates wins.
    if (equals != std::string_view::npos && equals > 0) {
      environment.variables_.insert_or_assign(std::string(text.substr(0, equals)),
                                              std::string(text.substr(equals + 1)));
    }
  }
  return environment;
}

void Environment::set(std::string_view name, std::string_view value) {
  variables_.insert_or_assign(std::string(name), std::string(value));
}

void Environment::unset(std::string_view name) {
  if (const auto found = variables_.find(name); found != variables_.end()) {
    variables_.erase(found);
  }
}

std::optional<std::string> Environment::get(std::string_view name) const {
  const auto found = variables_.find(name);
  if (found == variables_.end()) {
    return std::nullopt;
  }
  // A variable set to an empty string gives an empty string, not none.
  return found->second;
}

std::vector<std::string> Environment::entries() const {
  std::vector<std::string> result;
  result.reserve(variables_.size());
  for (const auto& [name, value] : variables_) {
    result.push_back(name + "=" + value);
  }
  return result;
}

// ---- Child

std::expected<Child, std::error_code> Child::spawn(const Command& command) { return start(command, true); }

std::expected<void, std::error_code> Child::start_detached(const Command& command) {
  auto child = start(command, false);
  if (!child) {
    return std::unexpected(child.error());
  }
  // Takes the pid out before the handle is destroyed at the return, since a detached program must
  // be neither killed nor reaped.
  child->pid_ = -1;
  return {};
}

std::expected<Child, std::error_code> Child::start(const Command& command, bool owned) {
  const auto program = resolve_program(command);
  if (!program) {
    return std::unexpected(program.error());
  }
  // Owns the descriptors from here on, so each early return below closes them.
  SpawnPipes pipes;
  if ((command.stdout_mode == Output::Pipe && ::pipe2(pipes.out.data(), O_CLOEXEC) != 0) ||
      (command.stderr_mode == Output::Pipe && ::pipe2(pipes.err.data(), O_CLOEXEC) != 0)) {
    return std::unexpected(errno_code(errno));
  }
  auto actions = make_file_actions(command, pipes);
  if (!actions) {
    return std::unexpected(actions.error());
  }
  auto attr = make_spawn_attr();
  if (!attr) {
    return std::unexpected(attr.error());
  }

  // The program sees its resolved path as argv[0], even when the command gave a bare name.
  std::vector<std::string> argv_text{*program};
  argv_text.insert(argv_text.end(), command.args.begin(), command.args.end());
  std::vector<char*> argv;
  // The pointers refer into argv_text, so they are taken only once it is complete: growing it
  // could move the strings. Both text vectors must outlive the posix_spawn call.
  for (auto& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);
  auto env_text = command.environment.entries();
  std::vector<char*> envp;
  for (auto& entry : env_text) envp.push_back(entry.data());
  envp.push_back(nullptr);

  // Kept until the return, so begin_exit cannot run between the spawn and adopt_child and miss the
  // new pid.
  const auto hold = process_internal::hold_off_exit();
  if (!hold) {
    return std::unexpected(errno_code(ECANCELED));
  }
  pid_t pid = -1;
  if (const int rc = posix_spawn(&pid, program->c_str(), actions->get(), attr->get(), argv.data(), envp.data());
      rc != 0) {
    return std::unexpected(errno_code(rc));
  }
  // Even if the child has already ended, it is unreaped, so the pid still names it.
  const int pidfd = open_pidfd(pid);
  if (pidfd < 0) {
    // Saved before the cleanup calls can change errno. The pid is not registered yet, so it can be
    // reaped here without forget_child.
    const int error = errno;
    kill_process_tree(static_cast<ProcessId>(pid));
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(errno_code(error));
  }
  if (owned) {
    process_internal::adopt_child(pid);
  }
  // While this process held a write end, a reader would never see the end of the stream, even
  // after the child exits.
  close_fd(pipes.out[1]);
  close_fd(pipes.err[1]);
  std::optional<OutputPipe> out;
  std::optional<OutputPipe> err;
  // Leaves -1 behind, so that SpawnPipes does not close the descriptor the OutputPipe now owns.
  if (command.stdout_mode == Output::Pipe) out.emplace(std::exchange(pipes.out[0], -1));
  if (command.stderr_mode == Output::Pipe) err.emplace(std::exchange(pipes.err[0], -1));
  return Child(pid, pidfd, std::move(out), std::move(err));
}

Child::Child(pid_t pid, int pidfd, std::optional<OutputPipe> out, std::optional<OutputPipe> err)
    : pid_(pid), pidfd_(pidfd), stdout_(std::move(out)), stderr_(std::move(err)) {}

// The source's optionals may still hold pipes afterwards, but those have descriptor -1 and close
// nothing.
Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::exchange(other.pidfd_, -1)),
      reaped_(other.reaped_),
      status_(other.status_),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    // The child held so far must be let go while its pid and pidfd are still here; overwriting
    // them first would lose track of it.
    release();
    pid_ = std::exchange(other.pid_, -1);
    pidfd_ = std::exchange(other.pidfd_, -1);
    reaped_ = other.reaped_;
    status_ = other.status_;
    stdout_ = std::move(other.stdout_);
    stderr_ = std::move(other.stderr_);
  }
  return *this;
}

}  // namespace vd::platform
