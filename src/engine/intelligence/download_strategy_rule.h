#pragma once

#include <vector>

#include "engine/intelligence/media_stream.h"
#include "platform/cancel_token.h"
#include "records/task_enums.h"

namespace vd::engine::intelligence {

// Whether yt-dlp can be run: its located path exists, or "yt-dlp" answers "--version". Blocks while it asks.
[[nodiscard]] bool ytdlp_available(const platform::CancelToken& cancel);

// The strategy of the page extractors' results: yt-dlp for HLS or DASH when it is available, and for a list of
// DASH streams only (the built-in downloaders cannot fetch DASH); the built-in downloaders otherwise.
[[nodiscard]] records::DownloadStrategy page_extractor_strategy(const std::vector<MediaStream>& streams,
                                                                bool ytdlp_is_available);

}  // namespace vd::engine::intelligence
