#include "engine/tools/version_answer.h"

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include "engine/tools/shared_run.h"
#include "platform/process.h"
#include "platform/unicode.h"
#include "platform/white_space.h"

namespace vd::engine::tools {
namespace {

// The file a program name stands for, as far as a replacement of it would show.
struct FileIdentity {
  std::string path;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  bool operator==(const FileIdentity&) const = default;
};

std::int64_t nanoseconds(const timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

// None when there is no such program: that too is remembered, so a tool that appears later is asked.
std::optional<FileIdentity> identify(const platform::Command& command) {
  const auto resolved = platform::resolve_program(command);
  struct stat info {};
  if (!resolved || ::stat(resolved->c_str(), &info) != 0) {
    return std::nullopt;
  }
  return FileIdentity{.path = *resolved,
                      .device = info.st_dev,
                      .inode = info.st_ino,
                      .size = info.st_size,
                      .modified_ns = nanoseconds(info.st_mtim),
                      .changed_ns = nanoseconds(info.st_ctim)};
}

platform::Command version_command(const std::string& program) {
  const auto name = std::filesystem::path(program).filename().string();
  platform::Command command;
  command.program = program;
  command.args = {name == "ffmpeg" || name == "ffprobe" ? "-version" : "--version"};
  command.stdout_mode = platform::Output::Pipe;
  command.stderr_mode = platform::Output::Discard;
  return command;
}

VersionAnswer answer_of(const std::expected<platform::CapturedOutput, std::error_code>& result) {
  if (!result || !result->status.success()) {
    return {};
  }
  const std::string text = platform::to_valid_utf8(result->out);
  const auto trimmed = platform::trim_white_space(text);
  if (trimmed.empty()) {
    return {.responded = true, .version = std::nullopt};
  }
  return {.responded = true, .version = std::string(trimmed)};
}

// The answers kept per program text, with the identity of the file each came from. The lock guards the maps
// alone; the child runs outside it, one per program at a time.
class AnswerCache {
 public:
  VersionAnswer ask(const std::string& program, const platform::CancelToken& token,
                    std::chrono::milliseconds limit) {
    const auto command = version_command(program);
    const auto identity = identify(command);
    std::shared_ptr<SingleFlight<VersionAnswer>> flight;
    {
      std::lock_guard lock(mutex_);
      if (auto kept = kept_answer(program, identity)) {
        return *kept;
      }
      auto& slot = flights_[program];
      if (!slot) {
        slot = std::make_shared<SingleFlight<VersionAnswer>>();
      }
      flight = slot;
    }
    const auto answer = flight->run(token, [&](const platform::CancelToken& own_token) {
      // A run that ended between the look above and this one's turn has kept its answer already.
      {
        std::lock_guard lock(mutex_);
        if (auto kept = kept_answer(program, identity)) {
          return *kept;
        }
      }
      const auto limited = own_token.with_deadline(platform::CancelToken::Clock::now() + limit);
      const auto result = platform::run_and_capture(command, limited);
      if (limited.is_cancelled()) {
        return VersionAnswer{};
      }
      auto fresh = answer_of(result);
      std::lock_guard lock(mutex_);
      kept_[program] = Kept{.identity = identity, .answer = fresh};
      return fresh;
    });
    return answer.value_or(VersionAnswer{});
  }

 private:
  struct Kept {
    std::optional<FileIdentity> identity;
    VersionAnswer answer;
  };

  // Called with mutex_ held.
  std::optional<VersionAnswer> kept_answer(const std::string& program, const std::optional<FileIdentity>& identity) {
    const auto found = kept_.find(program);
    if (found == kept_.end() || found->second.identity != identity) {
      return std::nullopt;
    }
    return found->second.answer;
  }

  std::mutex mutex_;
  std::map<std::string, Kept> kept_;
  std::map<std::string, std::shared_ptr<SingleFlight<VersionAnswer>>> flights_;
};

}  // namespace

VersionAnswer ask_version(const std::string& program, const platform::CancelToken& token,
                          std::chrono::milliseconds limit) {
  if (token.is_cancelled()) {
    return {};
  }
  static AnswerCache cache;
  return cache.ask(program, token, limit);
}

}  // namespace vd::engine::tools
