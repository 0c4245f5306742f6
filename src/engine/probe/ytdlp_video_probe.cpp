/*
 * Runs yt-dlp once to describe a video and turns the JSON it prints into a VideoInfo. The run
 * keeps a fixed order: a place in the probe queue, the tool's path, a script runtime for YouTube,
 * the arguments, the process, then the reading. After the queue the steps use the slot's cancel
 * token instead of the caller's, and a failed step ends the run with an error. Reading is separate
 * from running, so it works on text from anywhere and needs no process.
 */
#include "engine/probe/ytdlp_video_probe.h"

#include <algorithm>
#include <limits>

#include "app/logging.h"
#include "engine/probe/ytdlp_json.h"
#include "engine/tools/provision.h"
#include "engine/ytdlp/features.h"
#include "engine/ytdlp/sites.h"

namespace vd::engine::probe {

namespace {

using intelligence::FormatInfo;
using nlohmann::json;

constexpr auto kTarget = log::targets::kYtdlp;

// A negative, fractional or missing height gives none. One too large for 32 bits is clamped, since
// a plain cast would wrap: 4294967297 would turn into a height of 1.
std::optional<std::uint32_t> height_member(const json& format) {
  const auto height = count_member(format, "height");
  if (!height) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(*height, std::numeric_limits<std::uint32_t>::max()));
}

// Both fields must be present and say "none". A format that lacks one of them is kept, because an
// absent codec only means that it is unknown.
bool is_storyboard(const json& format) {
  return text_member(format, "vcodec") == "none" && text_member(format, "acodec") == "none";
}

FormatInfo format_row(const json& format) {
  // The exact size wins over the estimate. The choice tests presence and not the number, so a
  // reported size of 0 is kept and the estimate is not read.
  auto filesize = count_member(format, "filesize");
  return FormatInfo{
      .format_id = text_member(format, "format_id").value_or(""),
      .ext = text_member(format, "ext").value_or("mp4"),
      .resolution = text_member(format, "resolution"),
      .height = height_member(format),
      .filesize = filesize ? filesize : count_member(format, "filesize_approx"),
      .vcodec = text_member(format, "vcodec"),
      .acodec = text_member(format, "acodec"),
      .note = text_member(format, "format_note"),
  };
}

std::vector<FormatInfo> format_rows(const json& root) {
  std::vector<FormatInfo> rows;
  const json* formats = json_member(root, "formats");
  // An answer without a format list is not an error: the caller still gets the title and the other
  // fields, with no rows.
  if (formats == nullptr || !formats->is_array()) {
    return rows;
  }
  for (const json& format : *formats) {
    if (!is_storyboard(format)) {
      rows.push_back(format_row(format));
    }
  }
  return rows;
}

// "-J", the single-video arguments for the yt-dlp URL, then "--" and the URL.
app::Result<ytdlp::ArgList> probe_args(const std::filesystem::path& program, const std::string& ytdlp_url,
                                       const app::AppConfig& settings, const std::optional<std::string>& js_runtime) {
  ytdlp::ArgList args = {"-J"};
  ytdlp::push_single_video_args(args, settings, ytdlp_url, {.program = program, .js_runtime = js_runtime});
  if (auto pushed = ytdlp::push_url(args, ytdlp_url); !pushed) {
    return app::fail(std::move(pushed.error()));
  }
  return args;
}

}  // namespace

app::Result<intelligence::VideoInfo> run_ytdlp_probe(std::string_view url, const app::AppConfig& settings,
                                                     const platform::CancelToken& cancel,
                                                     std::chrono::milliseconds limit, ProbeOwner owner) {
  auto slot = enter_probe_queue(cancel, owner);
  if (!slot) {
    return app::fail(std::move(slot.error()));
  }
  const std::string ytdlp_url = ytdlp::normalize_url_for_ytdlp(url);
  const auto program = tools::ensure_ytdlp(slot->cancel);
  if (!program) {
    // A cancel during this step may come back as an ordinary tool error, so the token is asked
    // first and the caller sees a cancellation instead of a failed setup.
    return app::fail(slot->cancel.is_cancelled() ? probe_cancelled() : program.error());
  }
  log::info(kTarget, "yt-dlp path: {}", program->string());
  const records::Platform platform = ytdlp::detect_platform(ytdlp_url);
  // Only YouTube needs a script runtime; looking for one may install Deno.
  const auto js_runtime =
      platform == records::Platform::Youtube ? ytdlp::youtube_js_runtime_for(*program, slot->cancel) : std::nullopt;
  // The runtime lookup yields only a value or nothing. Without this check a lookup cut short by a
  // cancel would pass for "no runtime" and yt-dlp would still be started.
  if (slot->cancel.is_cancelled()) {
    return app::fail(probe_cancelled());
  }
  const auto proxy = ytdlp::ytdlp_proxy(settings, std::nullopt);
  auto args = probe_args(*program, ytdlp_url, settings, js_runtime);
  if (!args) {
    return app::fail(std::move(args.error()));
  }
  // Logged before the next statement, which moves the arguments away.
  log::info(kTarget, "Running yt-dlp probe with args: {}", ytdlp::loggable_arg_list(*args));
  const auto output =
      run_probe_process(*slot, {.program = *program, .args = std::move(*args), .proxy = proxy}, ProbeKind::Video,
                        limit);
  if (!output) {
    return app::fail(output.error());
  }
  return read_video_info(*output, platform);
}

app::Result<intelligence::VideoInfo> read_video_info(std::string_view ytdlp_json, records::Platform platform) {
  const auto root = parse_ytdlp_json(ytdlp_json);
  // The position of the syntax error is dropped here. Valid JSON that is not an object passes, and
  // gives the title "Unknown" and no formats.
  if (!root) {
    return app::fail(app::AppError::yt_dlp("Could not read video information."));
  }
  return intelligence::VideoInfo{
      .title = text_member(*root, "title").value_or("Unknown"),
      .thumbnail = text_member(*root, "thumbnail"),
      .duration = count_member(*root, "duration"),
      .uploader = text_member(*root, "uploader"),
      .description = text_member(*root, "description"),
      .formats = format_rows(*root),
      .platform = platform,
  };
}

}  // namespace vd::engine::probe
