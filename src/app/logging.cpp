/*
 * Appends filtered, time-stamped lines to one log file shared by the whole process. Startup
 * prepares the folder, drops an oversized old log, opens the file and then logs the first line
 * through the normal path. Each write checks the level and builds its line before taking the lock,
 * so threads wait only for the file output. Until a file is installed, lines are dropped silently.
 */
#include "app/logging.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <system_error>

#include "platform/folders.h"

namespace vd::log {

namespace {

constexpr std::uintmax_t kMaxLogBytesAtStart = 10 * 1024 * 1024;

// In the order their rules are registered.
constexpr std::array<std::string_view, 5> kWarnOnlyComponents = {
    targets::kShell, targets::kWindowing, targets::kWebView, targets::kHttpProtocol, targets::kHttpClient};

#ifdef NDEBUG
constexpr std::string_view kBuildKind = "release";
#else
constexpr std::string_view kBuildKind = "debug";
#endif

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// The installed logger: set once, then kept for the life of the process. Lines are written whole under the lock.
struct Logger {
  std::mutex mutex;
  std::unique_ptr<std::FILE, FileCloser> file;
};

// Built on first use, so code that logs during static initialisation finds a ready mutex.
Logger& logger() {
  static Logger instance;
  return instance;
}

// Matches whole path segments: "shell::webview" is within "shell", but "shellfish" is not, and
// neither is a bare "shell::", which has nothing after the separator.
bool within(std::string_view target, std::string_view component) {
  return target == component ||
         (target.size() > component.size() + 2 && target.starts_with(component) &&
          target.substr(component.size(), 2) == "::");
}

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "INFO";
}

}  // namespace

// Levels are numbered from Error = 0 to Trace = 4, so "<=" means at least as severe.
bool passes(Level level, std::string_view target) {
  for (const auto component : kWarnOnlyComponents) {
    if (within(target, component)) {
      return level <= Level::Warn;
    }
  }
  return level <= Level::Info;
}

std::string format_log_line(Level level, std::string_view target, std::string_view message) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::array<char, 32> stamp{};
  const auto length = std::strftime(stamp.data(), stamp.size(), "%Y-%m-%d %H:%M:%S", &local);
  return fmt::format("[{}][{}][{}] {}", std::string_view(stamp.data(), length), level_name(level), target, message);
}

bool install_file_logger(const std::filesystem::path& path) {
  auto& instance = logger();
  std::lock_guard lock(instance.mutex);
  // A second call reports success without opening its path; the first file stays in use.
  if (instance.file) {
    return true;
  }
  instance.file.reset(std::fopen(path.c_str(), "ae"));
  return instance.file != nullptr;
}

void write(Level level, std::string_view target, std::string_view message) {
  // Needed although info and debug test first to save the formatting: error, warn and direct
  // callers arrive unfiltered.
  if (!passes(level, target)) {
    return;
  }
  const auto line = format_log_line(level, target, message) + "\n";
  auto& instance = logger();
  std::lock_guard lock(instance.mutex);
  if (instance.file) {
    std::fwrite(line.data(), 1, line.size(), instance.file.get());
    // Hands the line to the system at once, so it is not lost in the stdio buffer if the process
    // crashes.
    std::fflush(instance.file.get());
  }
}

void init_logging() {
  const auto path = platform::exe_dir() / "logs" / "app.log";
  std::error_code ignored;
  std::filesystem::create_directories(path.parent_path(), ignored);
  const auto size = std::filesystem::file_size(path, ignored);
  // Must come before the file is opened, or later lines would go to a deleted file. A missing log
  // sets the error code and skips this.
  if (!ignored && size > kMaxLogBytesAtStart) {
    std::filesystem::remove(path, ignored);
  }
  if (!install_file_logger(path)) {
    std::fprintf(stderr, "failed to open log file %s: %s\n", path.c_str(), std::strerror(errno));
    return;
  }
  info(targets::kLogging, "RizuviDodizEdivededir started ({}, log: {})", kBuildKind,
       std::filesystem::absolute(path, ignored).string());
}

bool ChangeFilter::changed(std::string_view text) {
  std::scoped_lock lock(mutex_);
  // Compares with the previous text only: A, A, B, A gives true, false, true, true. The unset
  // start value differs even from an empty text.
  if (last_ == text) {
    return false;
  }
  last_ = std::string(text);
  return true;
}

}  // namespace vd::log
