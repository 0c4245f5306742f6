#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/config.h"
#include "app/error.h"
#include "platform/fifo_semaphore.h"
#include "platform/process.h"
#include "records/download_options.h"

// yt-dlp command lines and the proxy environment of yt-dlp processes. Each argument is one list entry, handed to
// the process unchanged; nothing here runs yt-dlp except the one --help question that tells which newer options
// the program knows (engine/ytdlp/features.h).
namespace vd::engine::ytdlp {

using ArgList = std::vector<std::string>;

// The yt-dlp to be run and the optional inputs of a command line.
struct YtdlpCall {
  std::filesystem::path program{};  // asked for its newer options; the bare name "yt-dlp" works too
  // yt-dlp's YouTube player client list; absent or empty leaves yt-dlp's default.
  std::optional<std::string> player_clients{};
  // Absent: the settings and the system decide; empty: no proxy at all; otherwise the proxy to use.
  std::optional<std::string> proxy_override{};
  // The --js-runtimes value ("deno:<path>" or "node"); absent passes none.
  std::optional<std::string> js_runtime{};
  // The --remote-components value; absent keeps yt-dlp's built-in solver.
  std::optional<std::string> remote_components{};
};

// Output encoding, the ffmpeg folder, cookies, the YouTube extras, the proxy and the site's request headers.
void push_common_args(ArgList& args, const app::AppConfig& settings, const std::optional<std::string>& url,
                      const YtdlpCall& call);

// The common arguments, then "--no-playlist".
void push_single_video_args(ArgList& args, const app::AppConfig& settings, const std::optional<std::string>& url,
                            const YtdlpCall& call);

// Ends a list with "--" and the URL, so that no URL is ever read as an option; only http and https URLs are
// taken (anything else fails with AppError::InvalidUrl).
[[nodiscard]] app::Status push_url(ArgList& args, std::string_view url);

struct DownloadArgsRequest {
  std::string url{};
  std::filesystem::path output_dir{};
  records::DownloadOptions options{};
  std::optional<std::string> page_url{};  // the page a direct media URL was found on
  std::optional<std::string> format_override{};  // a whole format selector replacing the computed one
  // The task's file stem, naming the output in place of yt-dlp's own title.
  std::optional<std::string> file_stem{};
};

// The whole argument list of a task download, ending with "--" and the URL as yt-dlp should get it.
[[nodiscard]] app::Result<ArgList> build_download_args(const DownloadArgsRequest& request,
                                                       const app::AppConfig& settings, const YtdlpCall& call);

// The format selector of a video download (empty for audio only).
[[nodiscard]] std::string format_selector(const DownloadArgsRequest& request, bool ffmpeg_usable);

// The proxy yt-dlp gets, logged with its credentials masked.
[[nodiscard]] std::optional<std::string> ytdlp_proxy(const app::AppConfig& settings,
                                                     const std::optional<std::string>& proxy_override);

// Removes the six proxy variables from the command's environment and, for a proxy, sets them to its HTTP and
// SOCKS forms, so yt-dlp and the JavaScript runtime it starts use the same proxy.
void apply_proxy_env(platform::Command& command, const std::optional<std::string>& proxy);

// A copy of the settings in which the Browser Probe's exported cookies stand in for a missing cookies file.
[[nodiscard]] app::AppConfig config_with_probe_cookies(const app::AppConfig& settings,
                                                       std::optional<std::filesystem::path> probe_cookies);

// The list as it may be logged: proxy credentials and cookie values masked.
[[nodiscard]] std::string loggable_command_line(const std::filesystem::path& program, const ArgList& args);
// The same, as a bracketed list of quoted arguments: ["--newline", "-o", ...].
[[nodiscard]] std::string loggable_arg_list(const ArgList& args);

// At most two yt-dlp probes run at once; each takes a permit before it starts yt-dlp, first come first served.
[[nodiscard]] const platform::FifoSemaphore& probe_queue();

}  // namespace vd::engine::ytdlp
