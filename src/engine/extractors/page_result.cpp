/*
 * Turns the candidate URLs of a page extractor into streams, then combines them with the fetched
 * page into a finished result. An extractor calls referer_streams first and passes its list to
 * page_result, which derives the download strategy from the protocols stored there. Nothing is
 * kept between calls, so both steps depend only on their arguments and on the yt-dlp lookup.
 */
#include "engine/extractors/page_result.h"

#include <fmt/format.h>

#include "engine/intelligence/download_strategy_rule.h"
#include "engine/intelligence/page_meta.h"
#include "engine/ytdlp/sites.h"
#include "platform/ascii.h"

namespace vd::engine::extractors {

namespace {

using intelligence::MediaStream;
using intelligence::StreamProtocol;

bool contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

}  // namespace

StreamProtocol stream_protocol_of_url(std::string_view url) {
  const std::string lower = platform::ascii_lower(url);
  // Each marker is looked for anywhere in the URL, query included, so the order of the tests
  // decides when two occur: "x.mpd?alt=y.m3u8" is HLS.
  if (contains(lower, ".m3u8")) {
    return StreamProtocol::Hls;
  }
  if (contains(lower, ".mpd")) {
    return StreamProtocol::Dash;
  }
  if (contains(lower, ".webm")) {
    return StreamProtocol::WebM;
  }
  return StreamProtocol::Progressive;
}

std::vector<MediaStream> referer_streams(const CandidateList& list, std::string_view page_url,
                                         std::string_view prefix, std::string_view label) {
  std::vector<MediaStream> streams;
  streams.reserve(list.size());
  for (const auto& url : list.items()) {
    // The size is read before the push, so it is the index of the new stream: the prefix "script"
    // gives "script-0", then "script-1".
    streams.push_back(MediaStream{.format_id = fmt::format("{}-{}", prefix, streams.size()),
                                  .url = url,
                                  .protocol = stream_protocol_of_url(url),
                                  .ext = "mp4",
                                  .label = std::string(label),
                                  .headers = {{"Referer", std::string(page_url)}}});
  }
  return streams;
}

intelligence::ResolvedMedia page_result(std::string_view url, std::string_view page, std::string resolver,
                                        std::vector<MediaStream> streams, const platform::CancelToken& cancel) {
  const bool ytdlp_is_available = intelligence::ytdlp_available(cancel);
  // The rule must run before the return statement, which moves `streams` into the result.
  const auto strategy = intelligence::page_extractor_strategy(streams, ytdlp_is_available);
  return intelligence::ResolvedMedia{.title = intelligence::page_title(page).value_or("Web Video"),
                                     .source_url = std::string(url),
                                     .streams = std::move(streams),
                                     .resolver = std::move(resolver),
                                     .thumbnail = intelligence::page_thumbnail(page),
                                     .strategy = strategy,
                                     .platform = ytdlp::detect_platform(url)};
}

}  // namespace vd::engine::extractors
