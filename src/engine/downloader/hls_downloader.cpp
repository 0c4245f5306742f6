/*
 * Turns an HLS address into one MP4 in two stages: it follows master playlists down to a media
 * playlist, then fetches that with ffmpeg or, failing that, segment by segment. The walk's result
 * feeds both routes, so they work on the same variant and are given the same output path. A
 * connection pool made for the download is shared by the walk and the segment route.
 */
#include "engine/downloader/hls_downloader.h"

#include <algorithm>

#include <fmt/format.h>

#include "app/logging.h"
#include "engine/downloader/hls_client.h"
#include "engine/downloader/hls_ffmpeg.h"
#include "engine/downloader/hls_playlist.h"
#include "engine/downloader/hls_segments.h"
#include "engine/downloader/hls_variants.h"
#include "engine/tools/locate.h"

namespace vd::engine::downloader {

namespace {

namespace fs = std::filesystem;
using log::targets::kHlsDownloader;

// Counted from 0, so the walk fetches at depths 0, 1, 2 and 3: three masters may come before the
// media playlist.
constexpr int kDeepestPlaylist = 3;

// One URI without ".m3u8" is enough: "a.ts" makes a media playlist, while "720.m3u8" and
// "1080.m3u8" alone make a master. An empty list gives false, so the walk rules it out first.
bool is_media_playlist(const std::vector<std::string>& uris) {
  return std::ranges::any_of(uris, [](const std::string& uri) { return uri.find(".m3u8") == std::string::npos; });
}

// The status goes in the speed-text slot, with 0 as total bytes and no remaining time.
void report(const DirectDownloadRequest& request, double percent, std::string_view status) {
  if (request.progress) {
    (*request.progress)(percent, 0, status, "");
  }
}

}  // namespace

app::Result<MediaPlaylistChoice> walk_to_media_playlist(const DirectDownloadRequest& request,
                                                        const net::ConnectionPool& pool) {
  const auto client = build_hls_client(request.proxy, pool);
  if (!client) {
    return app::fail(client.error());
  }
  // The fetch needs a token, so a request without a cancel flag gets a fresh one that nothing here
  // trips.
  const auto token = request.cancel ? request.cancel->child() : platform::CancelToken();
  std::string url = request.stream.url;
  for (int depth = 0; depth <= kDeepestPlaylist; ++depth) {
    if (auto cancelled = check_cancelled(request.cancel); !cancelled) {
      return app::fail(cancelled.error());
    }
    auto text = fetch_playlist_text(*client, url, request, token);
    if (!text) {
      return app::fail(text.error());
    }
    // Taken anew at each depth, as relative URIs resolve against the playlist that holds them.
    const auto base = playlist_base_url(url);
    const auto uris = playlist_uri_lines(*text, base);
    if (uris.empty()) {
      return app::fail(app::AppError::other("M3U8 playlist has no segments"));
    }
    if (is_media_playlist(uris)) {
      return MediaPlaylistChoice{std::move(url), std::move(*text)};
    }
    const auto variants = ordered_variant_uris(*text, base);
    const auto index = select_variant_index(variants.size(), request.quality);
    url = variants[index];
    log::info(kHlsDownloader, "M3U8 master playlist depth {}: selected variant {}/{}", depth, index,
              variants.size());
  }
  return app::fail(app::AppError::other("M3U8 playlist nesting too deep"));
}

app::Result<fs::path> download_hls(const DirectDownloadRequest& request) {
  if (auto cancelled = check_cancelled(request.cancel); !cancelled) {
    return app::fail(cancelled.error());
  }
  const auto out = request.output_dir / fmt::format("{}.mp4", hls_output_stem(request.base_name));
  // The segments, when it comes to them, go over the connection that the walk opened.
  const net::ConnectionPool connections;
  const auto playlist = walk_to_media_playlist(request, connections);
  if (!playlist) {
    return app::fail(playlist.error());
  }
  report(request, 0, "Starting download...");
  if (tools::ffmpeg_usable()) {
    // Seconds become whole microseconds with the fraction cut off: 12.5 s gives 12,500,000.
    const auto total_us = static_cast<std::uint64_t>(playlist_duration_seconds(playlist->text) * 1'000'000.0);
    const auto ran = run_ffmpeg_hls(request, playlist->url, out, total_us);
    if (ran) {
      report(request, 100, "Done");
      return out;
    }
    log::warn(kHlsDownloader, "ffmpeg HLS download failed, falling back to segments: {}", ran.error().display());
  }
  return download_hls_segments(request, playlist->url, out, connections);
}

}  // namespace vd::engine::downloader
