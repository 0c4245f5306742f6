#pragma once

#include <chrono>
#include <string_view>

#include "app/config.h"
#include "app/error.h"
#include "engine/probe/playlist_info.h"
#include "engine/probe/probe_run.h"
#include "platform/cancel_token.h"

namespace vd::engine::probe {

// Lists a playlist, channel or user page without resolving its videos ("--flat-playlist -J", the common
// arguments) under the probe queue and the probe session (probe_owner.h says what `owner` changes). `url` is
// already validated; `settings` is only read. Besides the run's own failures (probe_run.h) it fails with Other
// "No playlist entries found. URL may be a single video." when the answer holds no entry.
[[nodiscard]] app::Result<PlaylistInfo> run_playlist_probe(std::string_view url, const app::AppConfig& settings,
                                                           const platform::CancelToken& cancel = {},
                                                           std::chrono::milliseconds limit = kProbeRunLimit,
                                                           ProbeOwner owner = ProbeOwner::Page);

// The PlaylistInfo of yt-dlp's flat "-J" answer for the playlist at `ytdlp_url`. Entries without a URL of their
// own get the YouTube watch page of their id (YouTube playlists) or the playlist's URL.
[[nodiscard]] app::Result<PlaylistInfo> read_playlist_info(std::string_view ytdlp_json, std::string_view ytdlp_url);

}  // namespace vd::engine::probe
