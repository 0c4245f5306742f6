#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/extractors/candidate_list.h"
#include "engine/intelligence/resolved_media.h"
#include "platform/cancel_token.h"

namespace vd::engine::extractors {

// ".m3u8" HLS, ".mpd" DASH, ".webm" WebM, else progressive, on the lower-cased URL. The page extractors' own
// classes know neither "mpegurl" nor ".ts".
[[nodiscard]] intelligence::StreamProtocol stream_protocol_of_url(std::string_view url);

// One stream per candidate: "{prefix}-{i}", protocol by stream_protocol_of_url, ext "mp4", the label, and the
// page URL as Referer.
[[nodiscard]] std::vector<intelligence::MediaStream> referer_streams(const CandidateList& list,
                                                                     std::string_view page_url,
                                                                     std::string_view prefix, std::string_view label);

// The result of a page extractor that fetched `page` from `url`: the page's title (else "Web Video") and
// thumbnail, the platform of the URL, and the page extractors' strategy rule (which asks whether yt-dlp is
// available whatever the streams are).
[[nodiscard]] intelligence::ResolvedMedia page_result(std::string_view url, std::string_view page,
                                                      std::string resolver,
                                                      std::vector<intelligence::MediaStream> streams,
                                                      const platform::CancelToken& cancel);

}  // namespace vd::engine::extractors
