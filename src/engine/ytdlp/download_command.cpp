/*
 * Assembles a yt-dlp command that is ready to start, without starting the download. The program is
 * settled first, because the runtime lookup has to ask that same program which options it takes.
 * Both answers go into one YtdlpCall, from which the argument list is built, and the environment
 * is then given the matching proxy. A failure to get the program or to build the arguments is
 * passed on unchanged.
 */
#include "engine/ytdlp/download_command.h"

#include "app/logging.h"
#include "engine/tools/provision.h"
#include "engine/ytdlp/args.h"
#include "engine/ytdlp/features.h"
#include "engine/ytdlp/sites.h"
#include "records/json/writer.h"

namespace vd::engine::ytdlp {

app::Result<platform::Command> prepare_ytdlp_download(const std::string& url, const std::filesystem::path& output_dir,
                                                      const records::DownloadOptions& options,
                                                      const app::AppConfig& settings,
                                                      const DownloadRunInputs& inputs,
                                                      const platform::CancelToken& token) {
  auto program = tools::ensure_ytdlp(token);
  if (!program) {
    return app::fail(std::move(program).error());
  }
  // A media URL that was already extracted needs no JavaScript runtime, so the lookup, which can
  // be slow, is kept for YouTube pages.
  const bool youtube_page = detect_platform(url) == records::Platform::Youtube && !is_direct_media_url(url);
  const YtdlpCall call{
      .program = *program,
      .player_clients = inputs.player_clients,
      .proxy_override = inputs.proxy_override,
      .js_runtime = youtube_page ? youtube_js_runtime_for(*program, token) : std::nullopt,
      .remote_components = inputs.remote_components,
  };
  // A lookup that was cancelled returns no runtime, just like a program without the option.
  // Without this check a cancelled task would go on to build a command that silently lacks its
  // runtime.
  if (token.is_cancelled()) {
    return app::fail(app::cancelled_error());
  }
  auto args = build_download_args({.url = url,
                                   .output_dir = output_dir,
                                   .options = options,
                                   .page_url = inputs.page_url,
                                   .format_override = inputs.format_override,
                                   .file_stem = inputs.file_stem},
                                  settings, call);
  if (!args) {
    return app::fail(std::move(args).error());
  }
  const auto proxy = ytdlp_proxy(settings, inputs.proxy_override);
  // Has to come before the arguments are moved into the command below, which leaves the list
  // unusable for logging.
  log::info(log::targets::kYtdlp, "Starting yt-dlp ({}) with args: {}", records::json::quoted(program->string()),
            loggable_arg_list(*args));
  platform::Command command;
  command.program = program->string();
  command.args = std::move(*args);
  apply_proxy_env(command, proxy);
  return command;
}

}  // namespace vd::engine::ytdlp
