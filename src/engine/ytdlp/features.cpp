#include "engine/ytdlp/features.h"

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "app/logging.h"
#include "engine/tools/js_runtime.h"
#include "platform/environment.h"
#include "platform/process.h"

namespace vd::engine::ytdlp {
namespace {

namespace fs = std::filesystem;

constexpr std::chrono::seconds kHelpLimit{30};

// The file a program name stands for: the path itself, or the first match on the search path.
std::optional<fs::path> program_file(const fs::path& program) {
  std::error_code error;
  if (program.has_parent_path()) {
    return fs::exists(program, error) ? std::optional(program) : std::nullopt;
  }
  const std::string path = platform::env_text("PATH").value_or("");
  for (std::size_t start = 0; start <= path.size();) {
    const auto end = std::min(path.find(':', start), path.size());
    const fs::path candidate = fs::path(path.substr(start, end - start)) / program;
    if (end > start && fs::is_regular_file(candidate, error)) {
      return candidate;
    }
    start = end + 1;
  }
  return std::nullopt;
}

std::optional<YtdlpFeatures> ask_help(const fs::path& program, const platform::CancelToken& token) {
  platform::Command command{.program = program.string(), .args = {"--help"}};
  command.stderr_mode = platform::Output::Discard;
  const auto limited = token.with_deadline(platform::CancelToken::Clock::now() + kHelpLimit);
  const auto captured = platform::run_and_capture(command, limited);
  if (!captured || limited.is_cancelled() || !captured->status.success()) {
    return std::nullopt;
  }
  return YtdlpFeatures{.js_runtimes = captured->out.find("--js-runtimes") != std::string::npos,
                       .remote_components = captured->out.find("--remote-components") != std::string::npos};
}

}  // namespace

YtdlpFeatures ytdlp_features(const fs::path& program, const platform::CancelToken& token) {
  static std::mutex mutex;
  static std::map<std::pair<std::string, fs::file_time_type>, YtdlpFeatures> known;

  const auto file = program_file(program);
  std::error_code error;
  const auto modified = file ? fs::last_write_time(*file, error) : fs::file_time_type{};
  if (!file || error) {
    return {};
  }
  const auto key = std::pair(fs::absolute(*file, error).string(), modified);
  {
    std::lock_guard lock(mutex);
    if (const auto found = known.find(key); found != known.end()) {
      return found->second;
    }
  }
  const auto features = ask_help(program, token);
  if (!features) {
    return {};
  }
  if (!features->js_runtimes || !features->remote_components) {
    log::info(log::targets::kYtdlp, "yt-dlp at {} lacks --js-runtimes or --remote-components; leaving them out",
              file->string());
  }
  std::lock_guard lock(mutex);
  known.emplace(key, *features);
  return *features;
}

std::optional<std::string> youtube_js_runtime_for(const fs::path& program, const platform::CancelToken& token) {
  if (!ytdlp_features(program, token).js_runtimes) {
    return std::nullopt;
  }
  return tools::youtube_js_runtime(token);
}

}  // namespace vd::engine::ytdlp
