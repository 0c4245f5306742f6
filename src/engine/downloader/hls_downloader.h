#pragma once

#include <filesystem>
#include <string>

#include "app/error.h"
#include "engine/downloader/download_request.h"
#include "net/connection_pool.h"

namespace vd::engine::downloader {

// The media playlist a walk from a master playlist ends at, with its text.
struct MediaPlaylistChoice {
  std::string url;
  std::string text;
};

// Walks from the stream's playlist down to one media playlist, choosing at each master playlist the variant
// for the request's quality among the variants ordered by resolution and bandwidth. At most four playlists are
// fetched; a fourth that is still a master ends with "M3U8 playlist nesting too deep". The requests keep
// their connections in `pool`.
[[nodiscard]] app::Result<MediaPlaylistChoice> walk_to_media_playlist(const DirectDownloadRequest& request,
                                                                      const net::ConnectionPool& pool = {});

// Saves the request's HLS stream as "{output_dir}/{hls_output_stem(base_name)}.mp4" and returns that path.
// ffmpeg fetches the stream when it is usable; when it is not, or its run fails for any reason, the segments
// are fetched and joined here instead. There is no retry inside.
//
// Blocks the calling thread. ffmpeg and every segment worker have ended before this returns; a set cancel
// flag ends the call with "Download cancelled" within about a second.
[[nodiscard]] app::Result<std::filesystem::path> download_hls(const DirectDownloadRequest& request);

}  // namespace vd::engine::downloader
