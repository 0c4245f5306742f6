/*
 * Builds the argument lists and proxy environment for running yt-dlp, and the masked text that
 * logs show of them. A download starts with its output template and format selector, takes on
 * transfer and subtitle options, then the shared cookie, YouTube, proxy and header arguments, and
 * ends with the URL. The URL must come last because it follows "--", after which yt-dlp reads no
 * more options. Most choices depend on whether the URL is a YouTube page, a direct media file or
 * another site's page. Proxy choice and proxy environment are separate steps, so a caller passes
 * the result of the first to the second.
 */
#include "engine/ytdlp/args.h"

#include <algorithm>

#include <fmt/format.h>

#include "app/locale.h"
#include "app/logging.h"
#include "app/proxy_detect.h"
#include "app/proxy_url.h"
#include "engine/browser/youtube_cookies.h"
#include "engine/tools/locate.h"
#include "engine/ytdlp/features.h"
#include "engine/ytdlp/sites.h"
#include "platform/ascii.h"
#include "platform/unicode.h"
#include "platform/white_space.h"
#include "records/json/writer.h"

namespace vd::engine::ytdlp {
namespace {

namespace fs = std::filesystem;
using records::Platform;

constexpr auto kTarget = log::targets::kYtdlp;
constexpr std::string_view kAcceptLanguage = "Accept-Language:zh-CN,zh;q=0.9,en;q=0.8";
// The part before the first colon tells yt-dlp when to print the rest. For a 1920 by 1080 video
// this one gives the marker followed by 1920x1080, before the download begins.
constexpr std::string_view kMediaMarkerTemplate = "before_dl:__MORLINT_MEDIA__%(width)sx%(height)s";
constexpr std::string_view kFileMarkerTemplate = "after_move:__MORLINT_FILE__%(filepath)s";

// Uses the overload that reports through an error code, so a path that cannot be examined counts
// as absent instead of throwing.
bool path_exists(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error);
}

std::string path_text(const fs::path& path) { return platform::to_valid_utf8(path.string()); }

// The YouTube home URL without its final "/".
std::string youtube_origin() {
  std::string_view home = kYoutubeHomeUrl;
  home.remove_suffix(home.ends_with('/') ? 1 : 0);
  return std::string(home);
}

// The first source that is configured decides, even when it yields nothing. A configured file that
// is missing gives a warning and no cookies, and a browser setting that is empty or "none" also
// turns off the automatic choice for YouTube below.
void push_cookie_args(ArgList& args, const app::AppConfig& settings, bool youtube_page) {
  if (settings.cookies_file) {
    if (path_exists(*settings.cookies_file)) {
      args.insert(args.end(), {"--cookies", path_text(*settings.cookies_file)});
    } else {
      log::warn(kTarget, "Cookies file not found: {}", settings.cookies_file->string());
    }
    return;
  }
  if (settings.cookies_from_browser) {
    if (!settings.cookies_from_browser->empty() && *settings.cookies_from_browser != "none") {
      args.insert(args.end(), {"--cookies-from-browser", *settings.cookies_from_browser});
    }
    return;
  }
  if (!youtube_page) {
    return;
  }
  // Reached only for a YouTube page with no cookie setting at all. An exported file counts only if
  // it holds YouTube cookies; otherwise the browser's own store is named.
  const fs::path probe_cookies = app::app_data_dir() / "probe-cookies.txt";
  if (path_exists(probe_cookies) && browser::cookie_file_has_youtube_cookies(probe_cookies)) {
    log::info(kTarget, "YouTube: auto --cookies from Probe export ({})", probe_cookies.string());
    args.insert(args.end(), {"--cookies", path_text(probe_cookies)});
  } else {
    log::info(kTarget, "YouTube: auto --cookies-from-browser {}", "chrome");
    args.insert(args.end(), {"--cookies-from-browser", "chrome"});
  }
}

// Player clients, remote components and the JavaScript runtime; the last two only for a yt-dlp that knows them.
void push_youtube_args(ArgList& args, const YtdlpCall& call) {
  if (call.player_clients && !call.player_clients->empty()) {
    args.insert(args.end(), {"--extractor-args", "youtube:player_client=" + *call.player_clients});
  } else {
    log::info(kTarget, "YouTube: using yt-dlp default player clients");
  }
  // The features are looked up only when an option that depends on them was asked for; otherwise
  // the default-constructed set stands in.
  const bool wants_newer = (call.remote_components && !call.remote_components->empty()) || call.js_runtime;
  const YtdlpFeatures features = wants_newer ? ytdlp_features(call.program) : YtdlpFeatures{};
  // Absent and empty differ here: absent is logged as using the bundled scripts, while empty adds
  // nothing and logs nothing.
  if (!call.remote_components) {
    log::info(kTarget, "YouTube: using bundled EJS (no --remote-components)");
  } else if (!call.remote_components->empty() && features.remote_components) {
    log::info(kTarget, "YouTube: --remote-components {}", *call.remote_components);
    args.insert(args.end(), {"--remote-components", *call.remote_components});
  }
  if (call.js_runtime && features.js_runtimes) {
    args.insert(args.end(), {"--js-runtimes", *call.js_runtime});
  }
}

// A site without a known Referer gets none of these headers, not even the language one.
void push_site_headers(ArgList& args, std::string_view url) {
  const auto referer = referer_for_url(url);
  if (!referer) {
    return;
  }
  args.insert(args.end(), {"--add-header", "Referer:" + std::string(*referer), "--add-header",
                           std::string(kAcceptLanguage)});
  if (referer->find(kYoutubeMainDomain) != std::string_view::npos) {
    args.insert(args.end(), {"--add-header", "Origin:" + youtube_origin()});
  }
}

// The Referer of the page a direct media URL was found on.
void push_page_headers(ArgList& args, const DownloadArgsRequest& request) {
  if (!request.page_url) {
    return;
  }
  const std::string page(platform::trim_white_space(*request.page_url));
  // The header makes sense only when the download is a bare media file and the page is a real
  // page. A page that is itself a media file, or the same URL, would name no origin for it.
  if (page.empty() || !is_direct_media_url(request.url) || is_direct_media_url(page) || page == request.url) {
    return;
  }
  args.insert(args.end(), {"--add-header", "Referer:" + page});
  if (referer_for_url(page)) {
    args.insert(args.end(), {"--add-header", std::string(kAcceptLanguage)});
  }
  const std::string lower = platform::ascii_lower(page);
  if (lower.find(kYoutubeMainDomain) != std::string::npos || lower.find(kYoutubeShortDomain) != std::string::npos) {
    args.insert(args.end(), {"--add-header", "Origin:" + youtube_origin()});
  }
}

// A title such as "100% real" becomes "100%% real", which yt-dlp prints as a single sign again.
std::string escape_template_text(std::string_view text) {
  std::string escaped;
  for (const char c : text) {
    escaped += c == '%' ? std::string("%%") : std::string(1, c);
  }
  return escaped;
}

// yt-dlp reads "%" in -o as template syntax, so the folder's and the stem's own "%" signs are doubled.
std::string output_template(const DownloadArgsRequest& request) {
  // YouTube videos carry their height in the name, as in "Title [1080p].mp4", so the same title
  // fetched at two heights gives two files.
  const bool youtube_video =
      request.options.format == records::FormatOption::Video && is_youtube_page_url(request.url);
  const std::string stem = request.file_stem ? escape_template_text(*request.file_stem) : "%(title)s";
  const std::string file_template = stem + (youtube_video ? " [%(height)sp].%(ext)s" : ".%(ext)s");
  // Only the folder is escaped here. The file part already has its stem escaped and holds live
  // fields such as %(ext)s, which a second pass would turn into plain text.
  return path_text(fs::path(escape_template_text(path_text(request.output_dir))) / file_template);
}

// The download's own choice wins even when it is false; the setting counts only when no choice was
// made.
bool wants_subtitles(const records::DownloadOptions& options, const app::AppConfig& settings) {
  return options.download_subtitles.value_or(settings.download_subtitles);
}

// The last test looks for the word anywhere in the URL, which also catches media addresses that
// the platform detection does not assign to the site.
bool is_youku(const DownloadArgsRequest& request) {
  return detect_platform(request.url) == Platform::Youku ||
         (request.page_url && detect_platform(*request.page_url) == Platform::Youku) ||
         platform::ascii_lower(request.url).find("youku") != std::string::npos;
}

bool starts_with_http_scheme(std::string_view url) {
  return platform::ascii_istarts_with(url, "http://") || platform::ascii_istarts_with(url, "https://");
}

// Whether a value is secret shows only from the option before it, so the pair is judged together.
std::string masked_argument(std::string_view previous, const std::string& arg) {
  if (previous == "--proxy") {
    return app::mask_proxy_credentials(arg);
  }
  if (previous == "--add-header" && platform::ascii_istarts_with(arg, "cookie:")) {
    return "Cookie:***";
  }
  return arg;
}

ArgList masked_arguments(const ArgList& args) {
  ArgList masked;
  std::string_view previous;
  for (const std::string& arg : args) {
    masked.push_back(masked_argument(previous, arg));
    // Keeps the unmasked argument, as the next comparison needs the real option name. The view
    // stays valid because the list is not changed during the loop.
    previous = arg;
  }
  return masked;
}

}  // namespace

// Without a URL only explicitly configured cookies can be added, and neither YouTube options nor
// site headers are.
void push_common_args(ArgList& args, const app::AppConfig& settings, const std::optional<std::string>& url,
                      const YtdlpCall& call) {
  const bool youtube_page = url && is_youtube_page_url(*url);
  // Warnings stay on for YouTube pages only.
  if (!youtube_page) {
    args.emplace_back("--no-warnings");
  }
  args.insert(args.end(), {"--encoding", "utf-8", "--no-colors"});
  if (const auto folder = tools::ffmpeg_location()) {
    args.insert(args.end(), {"--ffmpeg-location", path_text(*folder)});
  }
  // A direct media URL gets no cookie arguments, even when a cookie file is configured.
  if (!(url && is_direct_media_url(*url))) {
    push_cookie_args(args, settings, youtube_page);
  }
  if (youtube_page) {
    push_youtube_args(args, call);
  }
  if (const auto proxy = ytdlp_proxy(settings, call.proxy_override)) {
    args.insert(args.end(), {"--proxy", *proxy});
  }
  if (url) {
    push_site_headers(args, *url);
  }
}

void push_single_video_args(ArgList& args, const app::AppConfig& settings, const std::optional<std::string>& url,
                            const YtdlpCall& call) {
  push_common_args(args, settings, url, call);
  args.emplace_back("--no-playlist");
}

// Call this after every option has been added. A text without an http or https scheme is refused
// before the list is touched, so a failure leaves the arguments as they were.
app::Status push_url(ArgList& args, std::string_view url) {
  if (!starts_with_http_scheme(url)) {
    return app::fail(app::AppError::invalid_url(fmt::format("not an http or https URL: {}", url)));
  }
  args.insert(args.end(), {"--", std::string(url)});
  return {};
}

// The rules go from specific to general: a non-blank override, then Youku, then YouTube, then
// other sites. In a selector yt-dlp tries the alternatives between slashes from left to right, and
// "+" joins a video and an audio stream.
std::string format_selector(const DownloadArgsRequest& request, bool ffmpeg_usable) {
  const auto& options = request.options;
  if (request.format_override) {
    if (const auto trimmed = platform::trim_white_space(*request.format_override); !trimmed.empty()) {
      return std::string(trimmed);
    }
  }
  const auto height = quality_height(options.quality);
  const bool exact = options.quality_policy == records::QualityPolicy::Exact;
  if (is_youku(request)) {
    // Without the exact policy the height is capped at 1080: 2160 becomes 1080, 720 stays 720, and
    // no height means 1080. The exact policy keeps 2160 as it is.
    const std::uint32_t h = exact ? height.value_or(1080) : std::min<std::uint32_t>(1080, height.value_or(1080));
    // Both forms ask for H.264 (avc1) first. The exact form never leaves the wanted height,
    // whereas the other ends in a plain "best" that accepts whatever exists.
    return exact ? fmt::format("bestvideo[vcodec^=avc1][height={0}]+bestaudio/best[vcodec^=avc1][height={0}]/"
                               "bestvideo[height={0}]+bestaudio/best[height={0}]",
                               h)
                 : fmt::format("bestvideo[vcodec^=avc1][height<={0}]+bestaudio/best[vcodec^=avc1][height<={0}]/"
                               "bestvideo[vcodec*=avc][height<={0}]+bestaudio/best[ext=mp4][height<={0}]/"
                               "best[height<={0}]/bestvideo[height<={0}]+bestaudio/best",
                               h);
  }
  if (is_youtube_page_url(request.url)) {
    // The quality policy plays no part here. With a height, both alternatives demand exactly that
    // height, so a video that lacks it fails instead of arriving in another size.
    return height ? fmt::format("bv*[height={0}]+ba/bestvideo*[height={0}]+bestaudio", *height)
                  : "bestvideo+bestaudio";
  }
  if (options.quality == "best" || !height) {
    // Joining separate streams needs ffmpeg, so without it only formats that already hold both
    // picture and sound are chosen.
    return ffmpeg_usable ? "bestvideo+bestaudio/best" : "best[ext=mp4]/best";
  }
  if (exact) {
    return ffmpeg_usable ? fmt::format("bv*[height={0}]+ba/bestvideo*[height={0}]+bestaudio/best[height={0}]", *height)
                         : fmt::format("best[height={0}][ext=mp4]/best[height={0}]", *height);
  }
  // For 720 with ffmpeg this gives "bestvideo[height<=720]+bestaudio/best"; the closing "best" has
  // no height limit and is the last resort.
  return ffmpeg_usable ? fmt::format("bestvideo[height<={0}]+bestaudio/best", *height)
                       : fmt::format("best[height<={0}][ext=mp4]/best[height<={0}]/best", *height);
}

app::Result<ArgList> build_download_args(const DownloadArgsRequest& request, const app::AppConfig& settings,
                                         const YtdlpCall& call) {
  // Only the URL handed to yt-dlp is the normalized one; the site checks below work on the URL as
  // requested.
  const std::string target_url = normalize_url_for_ytdlp(request.url);
  if (!starts_with_http_scheme(target_url)) {
    return app::fail(app::AppError::invalid_url(fmt::format("not an http or https URL: {}", target_url)));
  }
  ArgList args{"-o", output_template(request)};
  // Asked once, so the selector and the merge option cannot disagree about ffmpeg.
  const bool ffmpeg_usable = tools::ffmpeg_usable();
  if (request.options.format == records::FormatOption::Video) {
    args.insert(args.end(), {"-f", format_selector(request, ffmpeg_usable)});
    if (ffmpeg_usable) {
      args.insert(args.end(), {"--merge-output-format", "mp4"});
    }
  } else {
    // Quality "0" is the best of yt-dlp's variable bit rate scale.
    args.insert(args.end(), {"-x", "--audio-format", "mp3", "--audio-quality", "0"});
  }
  // Printing makes yt-dlp quiet, so "--progress" is needed to keep progress output, and
  // "--newline" puts each update on its own line for a reader of the pipe. Both print templates
  // name a stage from the download onwards, so they do not turn the run into a simulation.
  args.insert(args.end(), {"--continue", "--no-playlist", "--newline", "--progress", "--print",
                           std::string(kMediaMarkerTemplate), "--print", std::string(kFileMarkerTemplate),
                           "--no-keep-fragments"});
  const bool youtube = detect_platform(request.url) == Platform::Youtube;
  // The number of fragments fetched at the same time, lower for YouTube.
  args.insert(args.end(), {"-N", youtube ? "4" : "8"});
  if (youtube) {
    args.insert(args.end(), {"--retries", "5", "--fragment-retries", "5"});
  }
  if (settings.speed_limit) {
    args.insert(args.end(), {"--limit-rate", *settings.speed_limit});
  }
  if (wants_subtitles(request.options, settings)) {
    const auto& own = request.options.subtitle_langs;
    // An empty language list in the request counts as unset and falls back to the setting.
    args.insert(args.end(), {"--write-subs", "--write-auto-subs", "--sub-langs",
                             own && !own->empty() ? *own : settings.subtitle_langs, "--convert-subs", "srt"});
  }
  push_single_video_args(args, settings, request.url, call);
  push_page_headers(args, request);
  if (auto pushed = push_url(args, target_url); !pushed) {
    return app::fail(pushed.error());
  }
  return args;
}

// The override has three states: absent uses the configured proxy and then the system one, empty
// means no proxy, and any other text is used as it stands. A configured proxy of blanks alone
// counts as unset.
std::optional<std::string> ytdlp_proxy(const app::AppConfig& settings,
                                       const std::optional<std::string>& proxy_override) {
  if (!proxy_override) {
    if (settings.proxy) {
      if (const auto configured = platform::trim_white_space(*settings.proxy); !configured.empty()) {
        return std::string(configured);
      }
    }
    auto system = app::system_proxy();
    if (system) {
      log::info(kTarget, "YouTube: using system proxy (same as WebView): {}", app::mask_proxy_credentials(*system));
    }
    return system;
  }
  if (!proxy_override->empty()) {
    log::info(kTarget, "YouTube: using proxy override {}", app::mask_proxy_credentials(*proxy_override));
    return proxy_override;
  }
  log::info(kTarget, "YouTube: not using proxy (direct / TUN)");
  return std::nullopt;
}

// Clears the inherited variables first, so that a run without a proxy does not pick one up from
// the parent's environment. Both spellings are handled because programs differ in which they read.
void apply_proxy_env(platform::Command& command, const std::optional<std::string>& proxy) {
  for (const char* name : {"HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "http_proxy", "https_proxy", "all_proxy"}) {
    command.environment.unset(name);
  }
  if (!proxy) {
    return;
  }
  const std::string text(platform::trim_white_space(*proxy));
  if (text.empty()) {
    return;
  }
  const auto address = app::split_proxy_address(text);
  const auto scheme = platform::ascii_lower(address.scheme);
  const std::string rest = scheme.empty() ? text : text.substr(address.scheme.size() + 3);
  std::string http_form;
  std::string all_form;
  // The HTTP variables get an http form of the same host and port, so that port has to answer HTTP
  // as well as SOCKS.
  if (scheme.starts_with("socks")) {
    http_form = "http://" + rest;
    all_form = text;
  } else if (scheme == "http" || scheme == "https") {
    http_form = text;
    const bool local = !address.has_user_info && address.has_port &&
                       (address.host == "127.0.0.1" || address.host == "localhost");
    all_form = local ? "socks5h://" + rest : text;
  } else {
    http_form = "http://" + text;
    all_form = "socks5h://" + text;
  }
  log::info(kTarget, "Propagating proxy to yt-dlp/Deno env: HTTP(S)={} ALL={}", app::mask_proxy_credentials(http_form),
            app::mask_proxy_credentials(all_form));
  for (const char* name : {"HTTP_PROXY", "HTTPS_PROXY", "http_proxy", "https_proxy"}) {
    command.environment.set(name, http_form);
  }
  for (const char* name : {"ALL_PROXY", "all_proxy"}) {
    command.environment.set(name, all_form);
  }
}

// Works on a copy, so the caller's settings stay unchanged. A configured cookie file that exists
// wins; one that is missing gives way to the probe's file if that exists.
app::AppConfig config_with_probe_cookies(const app::AppConfig& settings, std::optional<fs::path> probe_cookies) {
  app::AppConfig copy = settings;
  if (copy.cookies_file && path_exists(*copy.cookies_file)) {
    return copy;
  }
  if (probe_cookies && path_exists(*probe_cookies)) {
    // Logged before the move below, which takes the path away.
    log::info(kTarget, "YouTube: using Probe-exported cookies ({})", probe_cookies->string());
    copy.cookies_file = std::move(probe_cookies);
    copy.cookies_from_browser.reset();
  }
  return copy;
}

// For reading in logs only: arguments are joined by spaces without quoting, so one that contains
// spaces cannot be told from several.
std::string loggable_command_line(const fs::path& program, const ArgList& args) {
  std::string line = path_text(program);
  for (const auto& arg : masked_arguments(args)) {
    line += ' ';
    line += arg;
  }
  return line;
}

// Quoting keeps the borders between arguments visible, unlike the command line form.
std::string loggable_arg_list(const ArgList& args) { return records::json::quoted_list(masked_arguments(args)); }

// All callers share this one semaphore. It is created on the first call, and C++ makes that
// initialization happen once even when threads race for it.
const platform::FifoSemaphore& probe_queue() {
  static const platform::FifoSemaphore queue(2);
  return queue;
}

}  // namespace vd::engine::ytdlp
