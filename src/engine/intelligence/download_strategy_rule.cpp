/*
 * Decides between yt-dlp and the built-in downloaders from the protocols of a result's streams and
 * from whether yt-dlp was found.
 */
#include "engine/intelligence/download_strategy_rule.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "engine/tools/locate.h"

namespace vd::engine::intelligence {

// ytdlp_path() has already asked the search path's yt-dlp for its version: a bare name means it answered.
bool ytdlp_available(const platform::CancelToken& cancel) {
  const auto path = tools::ytdlp_path(cancel);
  // With an error code, a path that cannot be examined reads as missing instead of throwing.
  std::error_code error;
  return path == "yt-dlp" || std::filesystem::exists(path, error);
}

records::DownloadStrategy page_extractor_strategy(const std::vector<MediaStream>& streams, bool ytdlp_is_available) {
  const auto is = [](StreamProtocol protocol) {
    return [protocol](const MediaStream& stream) { return stream.protocol == protocol; };
  };
  const bool has_manifest =
      std::ranges::any_of(streams, is(StreamProtocol::Hls)) || std::ranges::any_of(streams, is(StreamProtocol::Dash));
  // all_of is true for an empty list, hence the separate test.
  const bool only_dash = !streams.empty() && std::ranges::all_of(streams, is(StreamProtocol::Dash));
  // Without yt-dlp, a mix of HLS and DASH stays Native, while DASH alone still gives YtDlp.
  if ((has_manifest && ytdlp_is_available) || only_dash) {
    return records::DownloadStrategy::YtDlp;
  }
  return records::DownloadStrategy::Native;
}

}  // namespace vd::engine::intelligence
