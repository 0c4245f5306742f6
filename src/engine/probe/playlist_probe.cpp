/*
 * Lists a playlist through yt-dlp and turns its JSON answer into a PlaylistInfo.
 * run_playlist_probe takes a queue slot, finds the program, builds the arguments, runs the process
 * and hands its output to read_playlist_info. The slot is held until the function returns, so its
 * permit covers the tool lookup and the parsing as well as the run. read_playlist_info needs
 * neither queue nor process and works on any answer text.
 */
#include "engine/probe/playlist_probe.h"

#include <fmt/format.h>

#include "app/logging.h"
#include "engine/probe/ytdlp_json.h"
#include "engine/tools/provision.h"
#include "engine/ytdlp/sites.h"

namespace vd::engine::probe {

namespace {

using nlohmann::json;
using records::Platform;

constexpr auto kTarget = log::targets::kYtdlp;

// The parts are joined without a separator, so the home URL constant has to end in its own slash.
std::string watch_page_url(std::string_view video_id) {
  return fmt::format("{}watch?v={}", ytdlp::kYoutubeHomeUrl, video_id);
}

// `position` is the zero-based index in yt-dlp's array, used only to name an entry without an id:
// the third element becomes "entry-2".
PlaylistEntry playlist_entry(const json& element, std::size_t position, Platform platform,
                             std::string_view ytdlp_url) {
  PlaylistEntry entry{
      .id = text_member(element, "id").value_or(fmt::format("entry-{}", position)),
      .title = text_member(element, "title").value_or("Untitled"),
      .url = {},
      .duration = count_member(element, "duration"),
      .thumbnail = text_member(element, "thumbnail"),
  };
  // The entry's own "url" comes first and "webpage_url" second; the fallback is reached only when
  // neither can be read as text.
  if (auto url = text_member(element, "url")) {
    entry.url = std::move(*url);
  } else if (auto page = text_member(element, "webpage_url")) {
    entry.url = std::move(*page);
  } else {
    entry.url = platform == Platform::Youtube ? watch_page_url(entry.id) : std::string(ytdlp_url);
  }
  return entry;
}

// "--flat-playlist", "-J", the common arguments for the yt-dlp URL, then "--" and the URL.
app::Result<ytdlp::ArgList> playlist_args(const std::filesystem::path& program, const std::string& ytdlp_url,
                                          const app::AppConfig& settings) {
  ytdlp::ArgList args = {"--flat-playlist", "-J"};
  ytdlp::push_common_args(args, settings, ytdlp_url, {.program = program});
  // Has to be the last step: after "--" yt-dlp reads everything as a URL, so an option added later
  // would no longer count as one.
  if (auto pushed = ytdlp::push_url(args, ytdlp_url); !pushed) {
    return app::fail(std::move(pushed.error()));
  }
  return args;
}

}  // namespace

app::Result<PlaylistInfo> run_playlist_probe(std::string_view url, const app::AppConfig& settings,
                                             const platform::CancelToken& cancel, std::chrono::milliseconds limit,
                                             ProbeOwner owner) {
  auto slot = enter_probe_queue(cancel, owner);
  if (!slot) {
    return app::fail(std::move(slot.error()));
  }
  // The normalized URL is used from here on, for the arguments as well as for platform detection
  // and the entry fallback.
  const std::string ytdlp_url = ytdlp::normalize_url_for_ytdlp(url);
  // Takes the slot's token rather than `cancel`, so a newer page analysis can also stop this step.
  const auto program = tools::ensure_ytdlp(slot->cancel);
  if (!program) {
    // With the token tripped, any failure here is reported as a cancel, not as a problem with the
    // tool.
    return app::fail(slot->cancel.is_cancelled() ? probe_cancelled() : program.error());
  }
  const auto proxy = ytdlp::ytdlp_proxy(settings, std::nullopt);
  auto args = playlist_args(*program, ytdlp_url, settings);
  if (!args) {
    return app::fail(std::move(args.error()));
  }
  // Logged in its loggable form, and before the arguments are moved into the command.
  log::info(kTarget, "yt-dlp playlist probe: {}", ytdlp::loggable_arg_list(*args));
  const auto output =
      run_probe_process(*slot, {.program = *program, .args = std::move(*args), .proxy = proxy}, ProbeKind::Playlist,
                        limit);
  if (!output) {
    return app::fail(output.error());
  }
  return read_playlist_info(*output, ytdlp_url);
}

app::Result<PlaylistInfo> read_playlist_info(std::string_view ytdlp_json, std::string_view ytdlp_url) {
  const auto root = parse_ytdlp_json(ytdlp_json);
  if (!root) {
    return app::fail(app::AppError::yt_dlp(fmt::format("Failed to read playlist result: {} at line {} column {}",
                                                       root.error().message, root.error().line,
                                                       root.error().column)));
  }
  const Platform platform = ytdlp::detect_platform(ytdlp_url);
  PlaylistInfo info{
      .title = text_member(*root, "title").value_or("Playlist"),
      .uploader = text_member(*root, "uploader"),
      .platform = platform,
  };
  // A missing "entries" or one that is not an array leaves the list empty and ends in the error
  // below, the usual outcome for a single video.
  if (const json* entries = json_member(*root, "entries"); entries != nullptr && entries->is_array()) {
    for (std::size_t position = 0; position < entries->size(); ++position) {
      // Null elements are skipped but still use up a position: for [null, {}] the one entry kept
      // is "entry-1".
      if (const json& element = (*entries)[position]; !element.is_null()) {
        info.entries.push_back(playlist_entry(element, position, platform, ytdlp_url));
      }
    }
  }
  if (info.entries.empty()) {
    return app::fail(app::AppError::other("No playlist entries found. URL may be a single video."));
  }
  // Counted after the nulls are dropped, so three elements with one null give 2 for both the count
  // and the limit.
  info.entry_count = info.entries.size();
  info.limit = info.entry_count;
  return info;
}

}  // namespace vd::engine::probe
