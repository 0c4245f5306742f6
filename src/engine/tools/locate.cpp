#include "engine/tools/locate.h"

#include <iterator>
#include <system_error>

#include "engine/tools/kept_answers.h"
#include "platform/environment.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "platform/unicode.h"
#include "platform/white_space.h"

namespace vd::engine::tools {

namespace fs = std::filesystem;

namespace {

// Following links; a folder does not count.
bool is_file(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

// Following links; a file and a folder both count.
bool is_present(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error);
}

// A tool's own place inside the tools folder, where it is looked for first and put when fetched.
fs::path own_place(const std::string& name) { return tools_dir() / name / name; }

// What a program did when asked for its version.
struct VersionAnswer {
  bool responded = false;              // it started and exited 0 within the limit
  std::optional<std::string> version;  // what it printed, when it responded and printed something
};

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

// Kept while the program's file stays the same; a run cut short by `limit` or a token is not. A kept answer is
// given even to a tripped token: it costs no run, and "no answer" would be a wrong one.
VersionAnswer ask_version(const std::string& program, const platform::CancelToken& token,
                          std::chrono::milliseconds limit) {
  static KeptAnswers<VersionAnswer> answers;
  const auto answer = answers.get(program, token, [&](const platform::CancelToken& own_token) {
    const auto limited = own_token.with_deadline(platform::CancelToken::Clock::now() + limit);
    const auto result = platform::run_and_capture(version_command(program), limited);
    return limited.is_cancelled() ? std::nullopt : std::optional(answer_of(result));
  });
  return answer.value_or(VersionAnswer{});
}

// The tools folder's copy, else the bare name when it answers on the search path, else the tool's own place.
fs::path locate(const std::string& name, const platform::CancelToken& token = {}) {
  if (auto found = find_in_tools_dir(name)) {
    return *found;
  }
  if (tool_responds(name, token)) {
    return name;
  }
  return own_place(name);
}

}  // namespace

fs::path tools_dir() {
  if (const auto dir = platform::exe_dir(); dir != ".") {
    return dir / "3rd";
  }
  if (const auto source = platform::env_text("VD_SOURCE_DIR")) {
    return fs::path(*source) / "3rd";
  }
  return "3rd";
}

std::optional<fs::path> find_in_tools_dir(const std::string& name) {
  const auto dir = tools_dir();
  for (const auto& candidate : {dir / name / name, dir / name}) {
    if (is_file(candidate)) {
      return candidate;
    }
  }
  return std::nullopt;
}

bool tool_responds(const std::string& program, const platform::CancelToken& token, std::chrono::milliseconds limit) {
  return ask_version(program, token, limit).responded;
}

std::optional<std::string> tool_version(const std::string& program, const platform::CancelToken& token,
                                        std::chrono::milliseconds limit) {
  return ask_version(program, token, limit).version;
}

fs::path ytdlp_path(const platform::CancelToken& token) { return locate("yt-dlp", token); }

fs::path ffmpeg_path() { return locate("ffmpeg"); }

fs::path ffprobe_path() {
  if (const auto beside_ffmpeg = tools_dir() / "ffmpeg" / "ffprobe"; is_present(beside_ffmpeg)) {
    return beside_ffmpeg;
  }
  return locate("ffprobe");
}

fs::path deno_path() {
  const auto dir = tools_dir();
  for (const auto& candidate : {dir / "deno" / "deno", dir / "deno"}) {
    if (is_file(candidate)) {
      return candidate;
    }
  }
  return own_place("deno");
}

std::optional<fs::path> ffmpeg_location() {
  const auto path = ffmpeg_path();
  if (path.empty() || std::distance(path.begin(), path.end()) < 2) {
    return std::nullopt;
  }
  if (!is_present(path) || !path.has_parent_path()) {
    return std::nullopt;
  }
  return path.parent_path();
}

bool ffmpeg_usable() { return ffmpeg_location().has_value() || tool_responds("ffmpeg"); }

bool is_valid_deno_executable(const fs::path& path) {
  std::error_code error;
  if (!fs::is_regular_file(path, error)) {
    return false;
  }
  const auto size = fs::file_size(path, error);
  return !error && size > kMinToolFileSize;
}

}  // namespace vd::engine::tools
