#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "app/error.h"
#include "engine/downloader/download_request.h"
#include "net/connection_pool.h"

namespace vd::engine::downloader {

// At most this many segments download at the same time.
inline constexpr std::size_t kHlsSegmentWorkers = 8;

// One downloaded segment.
struct HlsSegmentResult {
  std::filesystem::path path;
  std::uint64_t index = 0;
  std::uint64_t bytes = 0;
};

// "512 B/s", "1.50 KiB/s", "3.00 MiB/s"; "Downloading..." for a speed that is not positive.
[[nodiscard]] std::string format_speed(double bytes_per_second);

// The folder beside `out` that holds its segments while they download: ".{stem}_hls" ("video" for a missing
// stem) in `output_dir`.
[[nodiscard]] std::filesystem::path hls_segment_folder(const std::filesystem::path& output_dir,
                                                       const std::filesystem::path& out);

// "seg_00000.ts", "seg_00001.ts", ...
[[nodiscard]] std::string hls_segment_file_name(std::uint64_t index);

// One "file '{path}'" line of ffmpeg's concat list per part, with quotes in paths escaped.
[[nodiscard]] std::vector<std::string> concat_list_lines(const std::vector<std::filesystem::path>& parts);

// Downloads the segments of the media playlist at `playlist_url` into the segment folder, eight at a time, and
// joins them (after the init section, when the playlist names one) into `out`: with ffmpeg's concat demuxer
// when ffmpeg is usable and succeeds, byte for byte otherwise. Encrypted and byte-range playlists are refused,
// and a segment answered with a status outside 2xx ends the call. The folder is removed after a successful join
// and left in place after a failure.
//
// Blocks the calling thread. Every segment worker has stopped and been joined before this returns, so nothing
// is written afterwards; a set cancel flag ends the call with "Download cancelled" within about a second.
// Each worker has a connection of its own, kept in `pool` from one segment to the next.
[[nodiscard]] app::Result<std::filesystem::path> download_hls_segments(const DirectDownloadRequest& request,
                                                                       const std::string& playlist_url,
                                                                       const std::filesystem::path& out,
                                                                       const net::ConnectionPool& pool = {});

}  // namespace vd::engine::downloader
