#include "engine/intelligence/download_strategy_rule.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "engine/tools/locate.h"

namespace vd::engine::intelligence {

bool ytdlp_available() {
  std::error_code error;
  return std::filesystem::exists(tools::ytdlp_path(), error) || tools::tool_responds("yt-dlp");
}

records::DownloadStrategy page_extractor_strategy(const std::vector<MediaStream>& streams, bool ytdlp_is_available) {
  const auto is = [](StreamProtocol protocol) {
    return [protocol](const MediaStream& stream) { return stream.protocol == protocol; };
  };
  const bool has_manifest =
      std::ranges::any_of(streams, is(StreamProtocol::Hls)) || std::ranges::any_of(streams, is(StreamProtocol::Dash));
  const bool only_dash = !streams.empty() && std::ranges::all_of(streams, is(StreamProtocol::Dash));
  if ((has_manifest && ytdlp_is_available) || only_dash) {
    return records::DownloadStrategy::YtDlp;
  }
  return records::DownloadStrategy::Native;
}

}  // namespace vd::engine::intelligence
