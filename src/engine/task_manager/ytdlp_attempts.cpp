#include "engine/task_manager/ytdlp_attempts.h"

#include <array>
#include <system_error>

#include "app/logging.h"
#include "app/proxy_detect.h"
#include "engine/browser/probe_cookies.h"
#include "engine/downloader/task_files.h"
#include "engine/task_manager/stopping.h"
#include "engine/task_manager/ytdlp_run.h"
#include "engine/tools/locate.h"
#include "engine/tools/provision.h"
#include "engine/tools/shared_run.h"
#include "engine/ytdlp/args.h"
#include "engine/ytdlp/features.h"
#include "engine/ytdlp/sites.h"
#include "platform/ascii.h"
#include "platform/unicode.h"
#include "platform/white_space.h"

namespace vd::engine::task_manager {

namespace {

using records::Platform;

constexpr std::array<std::string_view, 3> kPlayerClientSets = {"web,mweb", "tv", "web"};
constexpr std::array<std::string_view, 2> kEjsSources = {"ejs:npm", "ejs:github"};
constexpr std::array<std::string_view, 3> kCookieFallbackBrowsers = {"chrome", "edge", "firefox"};

constexpr std::array<std::string_view, 6> kFormatPhrases = {
    "format is not available", "requested format", "no playable formats", "playable formats", "no video formats",
    "youtube format is not available"};
constexpr std::array<std::string_view, 8> kSignInPhrases = {
    "sign in", "login required", "confirm your age", "cookies", "bot", "js runtime", "ejs", "timed out"};
constexpr std::array<std::string_view, 9> kNetworkPhrases = {
    "proxy",         "tunnel connection", "certificate_verify_failed", "hostname mismatch", "handshake_failure",
    "sslv3_alert",   "ssl:",              "unable to connect",         "timeout"};
constexpr std::array<std::string_view, 4> kForbiddenPhrases = {"403", "forbidden", "unable to download video data",
                                                               "http error 403"};

constexpr std::array<std::string_view, 5> kFinalFormatPhrases = {
    "format is not available", "requested format", "no playable formats", "playable formats", "no video formats"};
constexpr std::array<std::string_view, 4> kFinalSignInPhrases = {"sign in", "login", "cookie", "bot"};

constexpr std::string_view kFormatMessage =
    "YouTube format is not available (extractor/challenge). Keep system proxy on (same as Browser Probe), stay "
    "signed in inside Probe, then retry.";
constexpr std::string_view kSignInMessage =
    "YouTube requires a logged-in session. Open Browser Probe \u2192 sign in to YouTube \u2192 play the video "
    "\u2192 Download again. Or in Settings choose Chrome/Edge cookies (close that browser first).";

template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& phrases) {
  for (const auto phrase : phrases) {
    if (text.find(phrase) != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

bool is_blank(const std::optional<std::string>& text) {
  return !text || platform::trim_white_space(*text).empty();
}

bool exists_on_disk(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::exists(path, error) && !error;
}

std::vector<std::optional<std::string>> proxy_list(const app::AppConfig& settings,
                                                   const std::vector<std::string>& candidates) {
  if (!is_blank(settings.proxy)) {
    return {std::nullopt, std::string()};
  }
  std::vector<std::optional<std::string>> proxies(candidates.begin(), candidates.end());
  proxies.emplace_back(std::string());
  proxies.emplace_back(std::nullopt);
  return proxies;
}

std::vector<app::AppConfig> cookie_settings_list(const app::AppConfig& settings,
                                                 const app::AppConfig& probe_settings) {
  std::vector<app::AppConfig> list;
  if (probe_settings.cookies_file && exists_on_disk(*probe_settings.cookies_file) &&
      probe_settings.cookies_file != settings.cookies_file) {
    list.push_back(probe_settings);
  }
  const bool own_file = settings.cookies_file && !settings.cookies_file->empty() &&
                        exists_on_disk(*settings.cookies_file);
  if (own_file || !is_blank(settings.cookies_from_browser)) {
    list.push_back(settings);
  }
  if (list.empty()) {
    for (const auto browser : kCookieFallbackBrowsers) {
      auto copy = settings;
      copy.cookies_file.reset();
      copy.cookies_from_browser = std::string(browser);
      list.push_back(std::move(copy));
    }
  }
  return list;
}

std::string proxy_label(const std::optional<std::string>& proxy) {
  if (!proxy) {
    return "auto";
  }
  return proxy->empty() ? std::string("direct") : *proxy;
}

bool is_format_failure(std::string_view lowered) { return contains_any(lowered, kFormatPhrases); }

bool cancelled(const std::optional<TaskControl>& control) {
  return control && control.value().cancelled.is_cancelled();
}

// Fetches the latest yt-dlp over the one in use (or into the tools folder when the one in use is the system's),
// then the script runtime when that yt-dlp takes one. A task that asks while another task's update runs takes
// that update's result; the release is written beside the target and renamed over it.
bool update_ytdlp(const platform::CancelToken& token) {
  static tools::SharedRun updating;
  const auto updated = updating.run(token, [](const platform::CancelToken& own_token) {
    auto target = tools::ytdlp_path(own_token);
    if (!exists_on_disk(target) || target == "yt-dlp" || target == "yt-dlp.exe") {
      const auto folder = tools::tools_dir() / "yt-dlp";
      std::error_code ignored;
      std::filesystem::create_directories(folder, ignored);
      target = folder / "yt-dlp";
    }
    log::info(log::targets::kTools, "Updating yt-dlp \u2192 {}", target.string());
    if (auto downloaded = tools::download_ytdlp_release(target, own_token); !downloaded) {
      return tools::SharedRun::Outcome(app::fail(std::move(downloaded).error()));
    }
    static_cast<void>(ytdlp::youtube_js_runtime_for(target, own_token));
    return tools::SharedRun::Outcome(target);
  });
  if (!updated) {
    log::warn(log::targets::kTaskManager, "yt-dlp update failed: {}", updated.error().display());
    return false;
  }
  log::warn(log::targets::kTaskManager, "YouTube format empty \u2014 updated yt-dlp to {}, retrying",
            updated->string());
  return true;
}

platform::CancelToken stop_token(const std::optional<TaskControl>& control) {
  return control ? control.value().cancelled : platform::CancelToken();
}

struct CallInputs {
  const records::DownloadTask& task;
  const records::DownloadOptions& options;
  const std::shared_ptr<TaskList>& tasks;
  EventSink& events;
  const std::optional<TaskControl>& control;
  const std::string& url;
  std::optional<std::string> page_url;
};

DownloadedFile run_attempt(const CallInputs& call, const YtdlpAttempt& attempt) {
  return run_ytdlp_for_task(call.task, call.url, call.options, attempt.settings, call.tasks, call.events,
                            call.control,
                            {.page_url = call.page_url,
                             .player_clients = attempt.player_clients,
                             .proxy_override = attempt.proxy_override,
                             .remote_components = attempt.remote_components,
                             .format_override = attempt.format_override,
                             .file_stem = downloader::task_file_stem(call.task)});
}

// The settings with the Browser Probe's cookies exported just now (or by an earlier export); a failed export is
// logged and the settings stay as they are.
app::AppConfig settings_with_probe_cookies(const app::AppConfig& settings, EventSink& events,
                                          const platform::CancelToken& token) {
  browser::ProbeWebView* window = events.probe_window();
  if (window == nullptr) {
    return settings;
  }
  auto exported = browser::export_probe_cookies(*window, token);
  if (!exported) {
    log::warn(log::targets::kTaskManager, "Probe cookie export failed: {}", exported.error().display());
    return settings;
  }
  return *exported ? ytdlp::config_with_probe_cookies(settings, *exported) : settings;
}

// A yt-dlp that cannot be made ready is left to the runs, which report it themselves.
void log_ytdlp_version(const platform::CancelToken& token) {
  if (auto ytdlp = tools::ensure_ytdlp(token)) {
    if (const auto version = tools::tool_version(ytdlp->string(), token)) {
      log::info(log::targets::kTaskManager, "yt-dlp version: {}", *version);
    }
  }
}

DownloadedFile walk_attempts(const CallInputs& call, const std::vector<YtdlpAttempt>& attempts, bool youtube) {
  std::optional<app::AppError> last_error;
  bool updated = false;
  for (std::size_t index = 0; index < attempts.size(); ++index) {
    if (cancelled(call.control)) {
      return app::fail(cancelled_error());
    }
    auto run = run_attempt(call, attempts[index]);
    if (run) {
      return run;
    }
    auto error = std::move(run).error();
    if (is_cancellation(error) || cancelled(call.control)) {
      return app::fail(std::move(error));
    }
    const auto lowered = platform::to_lower(error.display());
    last_error = std::move(error);
    if (is_format_failure(lowered) && youtube && !updated) {
      updated = true;
      if (update_ytdlp(stop_token(call.control))) {
        auto again = run_attempt(call, attempts[index]);
        if (again) {
          return again;
        }
        if (is_cancellation(again.error())) {
          return app::fail(std::move(again).error());
        }
        last_error = std::move(again).error();
      }
    }
    if (!youtube || !youtube_failure_allows_next_attempt(lowered) || index + 1 >= attempts.size()) {
      break;
    }
    log::warn(log::targets::kTaskManager, "YouTube yt-dlp attempt {}/{} failed; trying next proxy/format/client",
              index + 1, attempts.size());
  }
  auto final_error = last_error ? std::move(*last_error) : app::AppError::other("YouTube download failed.");
  return app::fail(youtube ? youtube_final_error(std::move(final_error)) : std::move(final_error));
}

}  // namespace

std::optional<std::string> youtube_fallback_format(const records::DownloadTask& task,
                                                   const records::DownloadOptions& options) {
  if (!task.captured_urls.empty()) {
    if (const auto height = ytdlp::quality_height(options.quality); height && *height > 360) {
      const auto h = std::to_string(*height);
      return "bv*[height<" + h + "]+ba/bestvideo*[height<" + h + "]+bestaudio/best[height<" + h + "]/18/22";
    }
  }
  const auto quality = platform::trim_white_space(options.quality);
  if (quality.empty() || platform::ascii_iequals(quality, "best")) {
    return std::string(kProgressiveFallbackFormat);
  }
  return std::nullopt;
}

std::vector<YtdlpAttempt> youtube_attempt_list(const app::AppConfig& settings, const app::AppConfig& probe_settings,
                                              const std::vector<std::string>& proxy_candidates,
                                              const records::DownloadTask& task,
                                              const records::DownloadOptions& options) {
  const auto proxies = proxy_list(settings, proxy_candidates);
  const auto cookie_settings = cookie_settings_list(settings, probe_settings);
  const auto fallback = youtube_fallback_format(task, options);
  const auto& first_proxy = proxies.front();
  const auto& first_cookies = cookie_settings.front();
  std::vector<YtdlpAttempt> attempts;
  for (const auto& proxy : proxies) {
    log::info(log::targets::kTaskManager, "YouTube attempt: proxy={}, quality={}, progressive_fallback={}",
              proxy_label(proxy), options.quality, fallback ? "true" : "false");
    attempts.push_back({.settings = first_cookies, .proxy_override = proxy});
  }
  for (const auto clients : kPlayerClientSets) {
    attempts.push_back({.settings = first_cookies, .proxy_override = first_proxy,
                        .player_clients = std::string(clients)});
  }
  for (const auto source : kEjsSources) {
    attempts.push_back({.settings = first_cookies, .proxy_override = first_proxy,
                        .remote_components = std::string(source)});
  }
  for (std::size_t index = 1; index < cookie_settings.size(); ++index) {
    attempts.push_back({.settings = cookie_settings[index], .proxy_override = first_proxy});
  }
  if (fallback) {
    for (const auto& proxy : proxies) {
      attempts.push_back({.settings = first_cookies, .proxy_override = proxy, .format_override = fallback});
    }
  }
  return attempts;
}

bool youtube_failure_allows_next_attempt(std::string_view lowered) {
  return is_format_failure(lowered) || contains_any(lowered, kSignInPhrases) ||
         contains_any(lowered, kNetworkPhrases) || contains_any(lowered, kForbiddenPhrases);
}

app::AppError youtube_final_error(app::AppError error) {
  const auto lowered = platform::to_lower(error.display());
  if (contains_any(lowered, kFinalFormatPhrases)) {
    return app::AppError::other(std::string(kFormatMessage));
  }
  if (contains_any(lowered, kFinalSignInPhrases)) {
    return app::AppError::other(std::string(kSignInMessage));
  }
  return error;
}

DownloadedFile download_with_ytdlp(const std::string& url, const records::DownloadTask& task,
                                   const records::DownloadOptions& options, const app::AppConfig& settings,
                                   const std::shared_ptr<TaskList>& tasks, EventSink& events,
                                   const std::optional<TaskControl>& control) {
  const bool direct = ytdlp::is_direct_media_url(url);
  std::optional<std::string> page_url;
  if (direct && !ytdlp::is_direct_media_url(task.url) && url != task.url) {
    page_url = task.url;
  }
  const bool youtube = ytdlp::detect_platform(url) == Platform::Youtube ||
                       ytdlp::detect_platform(task.url) == Platform::Youtube;
  const CallInputs call{task, options, tasks, events, control, url, page_url};
  if (!youtube || direct) {
    return walk_attempts(call, {YtdlpAttempt{.settings = settings}}, youtube);
  }
  const app::AppConfig probe_settings = settings_with_probe_cookies(settings, events, stop_token(control));
  log_ytdlp_version(stop_token(control));
  return walk_attempts(
      call, youtube_attempt_list(settings, probe_settings, app::download_proxy_candidates(), task, options), true);
}

}  // namespace vd::engine::task_manager
