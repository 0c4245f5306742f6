/*
 * Turns a URL that is itself media, or the best media URL captured from a page, into a resolved
 * result. The chosen URL is classified by its text, and that class decides both the download
 * strategy and how the streams are built. HLS is the one class that causes a playlist fetch here,
 * so that a master playlist can be split into one stream per variant. Other classes give a single
 * stream with no request for the media. The page URL supplies the title, source and platform even
 * when the media URL came from the captures.
 */
#include "engine/extractors/direct_media_extractor.h"

#include <algorithm>

#include <fmt/format.h>

#include "app/logging.h"
#include "engine/browser/capture_score.h"
#include "engine/intelligence/download_strategy_rule.h"
#include "engine/intelligence/page_fetch.h"
#include "engine/ytdlp/sites.h"
#include "platform/ascii.h"

namespace vd::engine::extractors {

namespace {

using intelligence::ExtractContext;
using intelligence::MediaStream;
using intelligence::ResolvedMedia;
using intelligence::StreamProtocol;
using records::DownloadStrategy;

bool contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

// The requested URL wins whenever it is direct media itself, and the captured URLs are not looked
// at then. Otherwise the choice is left to the capture scoring, and an empty result makes
// extract() fail.
std::optional<std::string> pick_media_url(std::string_view url, const ExtractContext& context) {
  if (ytdlp::is_direct_media_url(url)) {
    return std::string(url);
  }
  return browser::pick_best_media_url(context.captured_urls, std::nullopt);
}

// DASH goes to yt-dlp without asking whether it is available, whereas HLS asks first and falls
// back to the native downloader. The test order means availability is checked for HLS alone, so a
// plain MP4 never pays for it.
DownloadStrategy strategy_for(StreamProtocol protocol, const platform::CancelToken& cancel) {
  if (protocol == StreamProtocol::Dash) {
    return DownloadStrategy::YtDlp;
  }
  if (protocol == StreamProtocol::Hls && intelligence::ytdlp_available(cancel)) {
    return DownloadStrategy::YtDlp;
  }
  return DownloadStrategy::Native;
}

app::Result<std::string> fetch_playlist(const std::string& media_url, const ExtractContext& context,
                                        const platform::CancelToken& cancel) {
  auto client = intelligence::build_http_client(context);
  if (!client) {
    return app::fail(client.error());
  }
  net::Request request;
  request.url = media_url;
  return intelligence::fetch_text(*client, request, "M3U8 fetch failed", cancel);
}

// One stream per master variant. A failed fetch is only a warning: the URL itself becomes the one stream. An
// abandoned analysis fails instead, so its fallback stream is never taken for a result.
app::Result<std::vector<MediaStream>> hls_streams(const std::string& media_url, const ExtractContext& context,
                                                  const platform::CancelToken& cancel) {
  // Stays empty until a master playlist has been parsed; the emptiness test further down relies on
  // that.
  std::vector<downloader::HlsVariant> variants;
  const auto body = fetch_playlist(media_url, context, cancel);
  if (!body && cancel.is_cancelled()) {
    return app::fail(body.error());
  }
  if (!body) {
    log::warn(log::targets::kDirectExtractor, "M3U8 variant probe failed for {}: {}", media_url,
              body.error().display());
  } else if (contains(*body, "#EXT-X-STREAM-INF")) {
    // Variant URLs in a playlist may be relative, so the parser is given the base derived from the
    // playlist's own URL.
    variants = downloader::parse_master_variants(*body, downloader::playlist_base_url(media_url));
  }
  // Reached with no variants after a failed fetch, for a playlist without the #EXT-X-STREAM-INF
  // tag, or when parsing the master gave nothing. The result therefore holds at least one stream,
  // which comes out as "hls-0" labelled "HLS".
  if (variants.empty()) {
    downloader::HlsVariant whole;
    whole.url = media_url;
    whole.name = "HLS";
    variants.push_back(std::move(whole));
  }
  return collect_variant_streams(std::move(variants));
}

MediaStream single_stream(const std::string& media_url, StreamProtocol protocol) {
  return MediaStream{.format_id = "direct-0",
                     .url = media_url,
                     .protocol = protocol,
                     .ext = "mp4",
                     .label = "Direct media URL"};
}

}  // namespace

// Needs only one direct media URL, from the request or the captures. No network access happens at
// this point.
bool DirectMediaExtractor::can_handle(std::string_view url, const ExtractContext& context) const {
  return ytdlp::is_direct_media_url(url) ||
         std::ranges::any_of(context.captured_urls, [](const std::string& u) { return ytdlp::is_direct_media_url(u); });
}

app::Result<ResolvedMedia> DirectMediaExtractor::extract(std::string_view url, const ExtractContext& context,
                                                         const platform::CancelToken& cancel) const {
  const auto media_url = pick_media_url(url, context);
  if (!media_url) {
    return app::fail(app::AppError::other("No direct media URL found"));
  }
  // Classified from the chosen media URL, not from `url`, which may be an ordinary page address.
  const StreamProtocol protocol = direct_media_protocol(*media_url);
  ResolvedMedia media{.title = std::string(direct_media_title(url)),
                      .source_url = std::string(url),
                      .resolver = std::string(name()),
                      .strategy = strategy_for(protocol, cancel),
                      .platform = ytdlp::detect_platform(url)};
  if (protocol == StreamProtocol::Hls) {
    auto streams = hls_streams(*media_url, context, cancel);
    // In practice this is the cancelled case, since hls_streams turns other fetch failures into a
    // fallback stream.
    if (!streams) {
      return app::fail(streams.error());
    }
    media.streams = std::move(*streams);
  } else {
    media.streams.push_back(single_stream(*media_url, protocol));
  }
  return media;
}

StreamProtocol direct_media_protocol(std::string_view media_url) {
  const std::string lower = platform::ascii_lower(media_url);
  if (contains(lower, ".m3u8") || contains(lower, "mpegurl")) {
    return StreamProtocol::Hls;
  }
  if (contains(lower, ".mpd")) {
    return StreamProtocol::Dash;
  }
  if (contains(lower, ".webm")) {
    return StreamProtocol::WebM;
  }
  if (contains(lower, ".ts")) {
    return StreamProtocol::MpegTs;
  }
  return StreamProtocol::Progressive;
}

// The label prefers the playlist's own name, then the height, then a number counted from one. At
// index 0, an unnamed variant of height 720 gets id "hls-0" and label "720p"; with no height
// either, the label is "Variant 1".
MediaStream hls_variant_stream(std::size_t index, downloader::HlsVariant variant) {
  std::string label;
  if (variant.name) {
    label = std::move(*variant.name);
  } else if (variant.height) {
    label = fmt::format("{}p", *variant.height);
  } else {
    label = fmt::format("Variant {}", index + 1);
  }
  return MediaStream{.format_id = fmt::format("hls-{}", index),
                     .url = std::move(variant.url),
                     .protocol = StreamProtocol::Hls,
                     .ext = "mp4",
                     .label = std::move(label),
                     .width = variant.width,
                     .height = variant.height,
                     .bitrate = variant.bandwidth};
}

std::vector<MediaStream> collect_variant_streams(std::vector<downloader::HlsVariant> variants) {
  std::vector<MediaStream> streams;
  streams.reserve(variants.size());
  for (std::size_t i = 0; i < variants.size(); ++i) {
    streams.push_back(hls_variant_stream(i, std::move(variants[i])));
  }
  return streams;
}

std::string_view direct_media_title(std::string_view url) {
  const auto slash = url.rfind('/');
  const auto after = slash == std::string_view::npos ? url : url.substr(slash + 1);
  return after.substr(0, after.find('?'));
}

}  // namespace vd::engine::extractors
