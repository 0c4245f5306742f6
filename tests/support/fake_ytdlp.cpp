/*
 * Installs a shell script in place of yt-dlp and reads back what it was called with. The script
 * writes its arguments and proxy variable to two files in the portable folder, and the accessors
 * read those files, so they tell of the latest "-J" run.
 */
#include "support/fake_ytdlp.h"

#include <sstream>

#include <fmt/format.h>

#include "support/fake_tool.h"
#include "support/temp_dir.h"

namespace vd::test {

namespace fs = std::filesystem;

FakeYtdlp::FakeYtdlp(fs::path exe_dir)
    : exe_dir_(std::move(exe_dir)), args_file_(exe_dir_ / "ytdlp-args.txt"), env_file_(exe_dir_ / "ytdlp-env.txt") {}

void FakeYtdlp::install(std::string_view body) const {
  // A call without "-J" exits before the recording lines, so asking for help leaves no trace.
  // Recording comes before the body, so a body that exits early or fails is still recorded.
  write_script(program().parent_path(), "yt-dlp",
               fmt::format("for a in \"$@\"; do [ \"$a\" = \"-J\" ] && probe=1; done\n"
                           "if [ -z \"$probe\" ]; then echo '  --js-runtimes RUNTIMES'; exit 0; fi\n"
                           "printf '%s\\n' \"$@\" > '{}'\n"
                           "echo \"HTTP_PROXY=$HTTP_PROXY\" > '{}'\n"
                           "{}\n",
                           args_file_.string(), env_file_.string(), body));
}

void FakeYtdlp::install_answer(const fs::path& stdout_file, int code, const fs::path& stderr_file) const {
  std::string body = fmt::format("cat '{}'\n", stdout_file.string());
  if (!stderr_file.empty()) {
    body += fmt::format("cat '{}' >&2\n", stderr_file.string());
  }
  // The explicit exit hides the status of cat, so the caller sees exactly `code`.
  install(body + fmt::format("exit {}", code));
}

// The arguments file is created by the first "-J" run, so its existence is the evidence;
// installing again does not reset it.
bool FakeYtdlp::ran() const { return fs::exists(args_file_); }

std::vector<std::string> FakeYtdlp::recorded_args() const {
  std::vector<std::string> args;
  std::istringstream lines(read_file(args_file_));
  for (std::string line; std::getline(lines, line);) {
    args.push_back(line);
  }
  return args;
}

std::string FakeYtdlp::recorded_env() const { return read_file(env_file_); }

}  // namespace vd::test
