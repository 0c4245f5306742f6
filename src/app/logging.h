#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace vd::log {

enum class Level { Error, Warn, Info, Debug, Trace };

// Opens logs/app.log beside the executable (deleted first when over 10 MiB), installs the process-wide logger
// and writes the start line. Records written before it are lost. Safe to call once from the main thread before
// any other thread starts; later calls keep the first logger.
void init_logging();

// Installs a logger that appends to `file` (tests use this; init_logging calls it with the real path).
// Returns false when the file cannot be opened.
bool install_file_logger(const std::filesystem::path& file);

// "[%Y-%m-%d %H:%M:%S][LEVEL][target] message", local time, without the line feed.
[[nodiscard]] std::string format_log_line(Level level, std::string_view target, std::string_view message);

// Info and above pass, except the shell, windowing, web-view and HTTP layers, which pass only Warn and above.
[[nodiscard]] bool passes(Level level, std::string_view target);

void write(Level level, std::string_view target, std::string_view message);

template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  write(Level::Error, target, fmt::format(format, std::forward<Args>(args)...));
}
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  write(Level::Warn, target, fmt::format(format, std::forward<Args>(args)...));
}
template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  if (passes(Level::Info, target)) {
    write(Level::Info, target, fmt::format(format, std::forward<Args>(args)...));
  }
}

template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  if (passes(Level::Debug, target)) {
    write(Level::Debug, target, fmt::format(format, std::forward<Args>(args)...));
  }
}

// For a line that would otherwise repeat with every report or export: true the first time a text is given and
// whenever it differs from the text given before. Any thread.
class ChangeFilter {
 public:
  [[nodiscard]] bool changed(std::string_view text);

 private:
  std::mutex mutex_;
  std::optional<std::string> last_;
};

// Targets of the program's modules.
namespace targets {
inline constexpr std::string_view kRoot = "video_downloader_lib";
inline constexpr std::string_view kLogging = "video_downloader_lib::logging";
inline constexpr std::string_view kProxyDetect = "video_downloader_lib::engine::proxy_detect";
inline constexpr std::string_view kProbeSession = "video_downloader_lib::engine::probe_session";
inline constexpr std::string_view kCommands = "video_downloader_lib::commands";
inline constexpr std::string_view kTaskManager = "video_downloader_lib::engine::task_manager";
inline constexpr std::string_view kTools = "video_downloader_lib::engine::tools";
inline constexpr std::string_view kYtdlp = "video_downloader_lib::engine::ytdlp";
inline constexpr std::string_view kHttpDownloader = "video_downloader_lib::engine::downloader::http";
inline constexpr std::string_view kHlsDownloader = "video_downloader_lib::engine::downloader::m3u8";
inline constexpr std::string_view kFfmpeg = "video_downloader_lib::engine::ffmpeg";
inline constexpr std::string_view kPostprocess = "video_downloader_lib::service::postprocess";
inline constexpr std::string_view kIntelligence = "video_downloader_lib::engine::intelligence";
inline constexpr std::string_view kDirectExtractor = "video_downloader_lib::engine::extractors::direct";
inline constexpr std::string_view kDownloadService = "video_downloader_lib::service::download";
inline constexpr std::string_view kBrowser = "video_downloader_lib::engine::browser";
inline constexpr std::string_view kCookies = "video_downloader_lib::engine::cookies";
// Outside components held to Warn and above; GLib, GTK and WebKit messages are routed under these.
inline constexpr std::string_view kShell = "shell";
inline constexpr std::string_view kWindowing = "shell::windowing";
inline constexpr std::string_view kWebView = "shell::webview";
inline constexpr std::string_view kHttpProtocol = "http::protocol";
inline constexpr std::string_view kHttpClient = "http::client";
}  // namespace targets

}  // namespace vd::log
