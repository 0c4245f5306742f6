/*
 * Downloads a page and offers the media URLs found in its text as streams, followed by the
 * captured URLs. The body takes two paths: a normalised copy is searched for candidates, while the
 * body as received is used for the title and the shared page result. Candidates are ranked before
 * they become streams, so the stream order and the numbers in the ids reflect the ranking. A
 * failed fetch or an empty candidate list ends the extraction with an error.
 */
#include "engine/extractors/html_scrape_extractor.h"

#include <fmt/format.h>

#include "engine/extractors/html_candidates.h"
#include "engine/extractors/html_text.h"
#include "engine/extractors/page_result.h"
#include "engine/intelligence/page_fetch.h"
#include "engine/intelligence/page_meta.h"

namespace vd::engine::extractors {

namespace {

using intelligence::ExtractContext;
using intelligence::MediaStream;
using intelligence::ResolvedMedia;
using intelligence::StreamProtocol;

app::Result<std::string> fetch_body(std::string_view url, const ExtractContext& context,
                                    const platform::CancelToken& cancel) {
  auto client = intelligence::build_http_client(context);
  if (!client) {
    return app::fail(client.error());
  }
  net::Request request;
  request.url = std::string(url);
  // The Cookie header is added only when the context yields one for this URL; otherwise the
  // request goes out without it.
  if (auto cookies = intelligence::context_cookie_header(context, url)) {
    request.headers.push_back({"Cookie", std::move(*cookies)});
  }
  return intelligence::fetch_text(*client, request, "Page fetch failed", cancel);
}

// Protocols without a case of their own, progressive files among them, get "mp4".
std::string_view ext_of(StreamProtocol protocol) {
  switch (protocol) {
    case StreamProtocol::Hls:
      return "m3u8";
    case StreamProtocol::Dash:
      return "mpd";
    case StreamProtocol::WebM:
      return "webm";
    default:
      return "mp4";
  }
}

}  // namespace

bool HtmlScrapeExtractor::can_handle(std::string_view url, const ExtractContext&) const {
  return intelligence::is_http_url(url);
}

app::Result<ResolvedMedia> HtmlScrapeExtractor::extract(std::string_view url, const ExtractContext& context,
                                                        const platform::CancelToken& cancel) const {
  const auto body = fetch_body(url, context, cancel);
  if (!body) {
    return app::fail(body.error());
  }
  const auto list = html_media_candidates(*body, url, context.captured_urls);
  if (list.empty()) {
    return app::fail(app::AppError::other("No media URLs found in page HTML"));
  }
  auto media = page_result(url, *body, std::string(name()), html_streams(list, url), cancel);
  // Set after page_result so that this title is the one that stands, with "Web Video" when the
  // page has none.
  media.title = html_title(*body).value_or("Web Video");
  return media;
}

CandidateList html_media_candidates(std::string_view body, std::string_view page_url,
                                    const std::vector<std::string>& captured_urls) {
  auto list = find_html_candidates(normalized_page_text(std::string(body)), page_url);
  // Ranking must come before the captured URLs are added, or they would be sorted in among the
  // page's candidates. A captured URL that the page also contains keeps its ranked place.
  rank_html_candidates(list, page_url);
  for (const auto& captured : captured_urls) {
    list.add(captured);
  }
  return list;
}

std::vector<MediaStream> html_streams(const CandidateList& list, std::string_view page_url) {
  std::vector<MediaStream> streams;
  streams.reserve(list.size());
  for (const auto& url : list.items()) {
    const StreamProtocol protocol = stream_protocol_of_url(url);
    // The size before the push is the index of the new stream, so the first one is "html-0".
    streams.push_back(MediaStream{.format_id = fmt::format("html-{}", streams.size()),
                                  .url = url,
                                  .protocol = protocol,
                                  .ext = std::string(ext_of(protocol)),
                                  .label = "HTML extracted",
                                  .headers = {{"Referer", std::string(page_url)}}});
  }
  return streams;
}

// A title written as "A &amp;amp; B" becomes "A &amp; B" in the body pass and "A & B" in the
// second pass.
std::optional<std::string> html_title(std::string_view body) {
  const auto title = intelligence::page_title(decode_html_entities(std::string(body)));
  if (!title) {
    return std::nullopt;
  }
  return decode_html_entities(*title);
}

}  // namespace vd::engine::extractors
