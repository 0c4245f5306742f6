#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/error.h"

namespace vd::engine::downloader {

// The file-name stem of an HLS download: `name` trimmed, then without every trailing ".m3u8", then without
// every trailing ".mp4" (both case-sensitive, in that order).
[[nodiscard]] std::string hls_output_stem(std::string_view name);

// The position to take among `count` variants ordered from lowest to highest: the last for "best" and for
// labels without a height, else the share of the label's height in 1080p, rounded half away from zero.
[[nodiscard]] std::size_t select_variant_index(std::size_t count, std::string_view quality);

// Every line that is neither empty nor a tag, resolved against `base`, in playlist order.
[[nodiscard]] std::vector<std::string> playlist_uri_lines(std::string_view text, std::string_view base);

// The URI of the first "#EXT-X-MAP:" tag that has one, resolved against `base`.
[[nodiscard]] std::optional<std::string> find_map_uri(std::string_view text, std::string_view base);

// The URIs of a master playlist's variants ordered by resolution, then bandwidth, lowest first (equal ones in
// playlist order). A playlist without "#EXT-X-STREAM-INF" variants gives its URI lines in playlist order.
[[nodiscard]] std::vector<std::string> ordered_variant_uris(std::string_view text, std::string_view base);

// The sum of the "#EXTINF" durations in seconds; 0 when none is readable.
[[nodiscard]] double playlist_duration_seconds(std::string_view text);

// Refuses a media playlist whose segments cannot be joined as they arrive: encrypted segments ("#EXT-X-KEY"
// with a METHOD other than NONE) and segments or init sections that are byte ranges of a larger resource.
[[nodiscard]] app::Status check_joinable_playlist(std::string_view text);

}  // namespace vd::engine::downloader
