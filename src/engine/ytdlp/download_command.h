#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "app/config.h"
#include "app/error.h"
#include "platform/process.h"
#include "records/download_options.h"

namespace vd::engine::ytdlp {

// The optional inputs that a download attempt chooses for one yt-dlp run.
struct DownloadRunInputs {
  std::optional<std::string> page_url{};
  std::optional<std::string> player_clients{};
  std::optional<std::string> proxy_override{};
  std::optional<std::string> remote_components{};
  std::optional<std::string> format_override{};
  std::optional<std::string> file_stem{};
};

// The yt-dlp command of a task download: a usable yt-dlp (fetched when missing), the JavaScript runtime for
// YouTube pages, the argument list and the proxy environment. Logs the (masked) command line. A trip of `token`
// while a tool is fetched or asked ends it with the cancelled error.
[[nodiscard]] app::Result<platform::Command> prepare_ytdlp_download(const std::string& url,
                                                                    const std::filesystem::path& output_dir,
                                                                    const records::DownloadOptions& options,
                                                                    const app::AppConfig& settings,
                                                                    const DownloadRunInputs& inputs,
                                                                    const platform::CancelToken& token);

}  // namespace vd::engine::ytdlp
