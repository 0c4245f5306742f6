#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/intelligence/media_stream.h"
#include "engine/intelligence/resolved_media.h"
#include "records/task_enums.h"

namespace vd::engine::intelligence {

// The target height of a quality label: "8K", "4K" and any "<number>p"; none for "best" and anything else.
[[nodiscard]] std::optional<std::uint32_t> quality_to_height(std::string_view label);

// The streams that suit the kind of download, in order: for audio only the audio streams and the Muxed streams
// of unknown height (page extractors cannot tell what those hold); for video the video and Muxed streams.
[[nodiscard]] std::vector<const MediaStream*> filter_streams_by_media(const std::vector<MediaStream>& streams,
                                                                      records::FormatOption format);

// Youku serves streams above 1080p and HEVC streams that common players cannot play.
[[nodiscard]] bool is_youku_playable_stream(const MediaStream& stream);
[[nodiscard]] std::vector<const MediaStream*> collect_youku_playable(const std::vector<const MediaStream*>& streams);

// The stream of `media` to download for a quality label; none only when nothing fits (no streams, or no stream
// of exactly the label's height when `exact`). The pointer refers into `media.streams`.
[[nodiscard]] const MediaStream* select_stream(const ResolvedMedia& media, std::string_view label,
                                               records::FormatOption format, bool exact);

}  // namespace vd::engine::intelligence
