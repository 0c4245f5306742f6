#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "engine/tools/shared_run.h"
#include "platform/cancel_token.h"

namespace vd::engine::tools {

// The file a program name stands for (the path itself, or the first executable match on the search path), as far
// as a replacement of it would show.
struct ProgramFile {
  std::string path;  // absolute
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  bool operator==(const ProgramFile&) const = default;
};

// None when there is no such program, or its file cannot be looked at.
[[nodiscard]] std::optional<ProgramFile> program_file(const std::string& program);

// What programs answered to one question, each answer kept while the program's file stays the same (or stays
// absent), so a tool is started once for the question and asked again once it is installed, replaced or removed.
// The lock guards the maps alone: askers of one program share one run of `ask` outside it, each waiting only
// until its own token trips.
template <typename Answer>
class KeptAnswers {
 public:
  // Runs the child with the token it is given; none means no answer to keep (the run was cut short).
  using Ask = std::function<std::optional<Answer>(const platform::CancelToken&)>;

  // The kept answer for `program`'s present file, else the one from `ask`; none when `ask` gave none or `token`
  // tripped first.
  [[nodiscard]] std::optional<Answer> get(const std::string& program, const platform::CancelToken& token,
                                          const Ask& ask) {
    const auto file = program_file(program);
    // A bare name and a path to the same file share their answer.
    const std::string key = file ? file->path : program;
    std::shared_ptr<SingleFlight<std::optional<Answer>>> flight;
    {
      std::lock_guard lock(mutex_);
      if (auto kept = kept_for(key, file)) {
        return kept;
      }
      auto& slot = flights_[key];
      if (!slot) {
        slot = std::make_shared<SingleFlight<std::optional<Answer>>>();
      }
      flight = slot;
    }
    auto answer = flight->run(token, [&](const platform::CancelToken& own_token) {
      // A run that ended between the look above and this one's turn has kept its answer already.
      {
        std::lock_guard lock(mutex_);
        if (auto kept = kept_for(key, file)) {
          return kept;
        }
      }
      auto fresh = ask(own_token);
      if (fresh) {
        std::lock_guard lock(mutex_);
        kept_.insert_or_assign(key, Kept{.file = file, .answer = *fresh});
      }
      return fresh;
    });
    return answer ? std::move(*answer) : std::nullopt;
  }

 private:
  struct Kept {
    std::optional<ProgramFile> file;
    Answer answer;
  };

  // Called with mutex_ held.
  std::optional<Answer> kept_for(const std::string& key, const std::optional<ProgramFile>& file) const {
    const auto found = kept_.find(key);
    if (found == kept_.end() || found->second.file != file) {
      return std::nullopt;
    }
    return found->second.answer;
  }

  mutable std::mutex mutex_;
  std::map<std::string, Kept> kept_;
  std::map<std::string, std::shared_ptr<SingleFlight<std::optional<Answer>>>> flights_;
};

}  // namespace vd::engine::tools
