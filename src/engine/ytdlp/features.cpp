/*
 * Finds out which newer options a yt-dlp program takes by searching its --help text for their
 * names. The answer is kept per program for the whole process, and the YouTube runtime lookup
 * consults it before searching for a runtime.
 */
#include "engine/ytdlp/features.h"

#include <chrono>
#include <optional>
#include <string>

#include "app/logging.h"
#include "engine/tools/js_runtime.h"
#include "engine/tools/kept_answers.h"
#include "platform/process.h"

namespace vd::engine::ytdlp {
namespace {

namespace fs = std::filesystem;

// Upper bound for one --help run, so that a program that hangs cannot hold up a download for good.
constexpr std::chrono::seconds kHelpLimit{30};

std::optional<YtdlpFeatures> ask_help(const fs::path& program, const platform::CancelToken& token) {
  platform::Command command{.program = program.string(), .args = {"--help"}};
  command.stderr_mode = platform::Output::Discard;
  const auto limited = token.with_deadline(platform::CancelToken::Clock::now() + kHelpLimit);
  const auto captured = platform::run_and_capture(command, limited);
  // A run cut short by the token or the time limit counts as no answer even if text was captured,
  // since an incomplete help text would look like a program without the options.
  if (!captured || limited.is_cancelled() || !captured->status.success()) {
    return std::nullopt;
  }
  return YtdlpFeatures{.js_runtimes = captured->out.find("--js-runtimes") != std::string::npos,
                       .remote_components = captured->out.find("--remote-components") != std::string::npos};
}

}  // namespace

YtdlpFeatures ytdlp_features(const fs::path& program, const platform::CancelToken& token) {
  static tools::KeptAnswers<YtdlpFeatures> known;
  const auto features = known.get(program.string(), token, [&](const platform::CancelToken& own_token) {
    auto asked = ask_help(program, own_token);
    // Logged inside the callback, so the note appears when the program is really asked and not
    // each time a kept answer is reused.
    if (asked && (!asked->js_runtimes || !asked->remote_components)) {
      const auto file = tools::program_file(program.string());
      log::info(log::targets::kYtdlp, "yt-dlp at {} lacks --js-runtimes or --remote-components; leaving them out",
                file ? file->path : program.string());
    }
    return asked;
  });
  // No answer falls back to both options off: leaving an option out still lets yt-dlp run, while
  // passing an unknown one would end it.
  return features.value_or(YtdlpFeatures{});
}

std::optional<std::string> youtube_js_runtime_for(const fs::path& program, const platform::CancelToken& token) {
  if (!ytdlp_features(program, token).js_runtimes) {
    return std::nullopt;
  }
  return tools::youtube_js_runtime(token);
}

}  // namespace vd::engine::ytdlp
