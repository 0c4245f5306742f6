#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "engine/downloader/hls_variants.h"
#include "engine/intelligence/extractor.h"

namespace vd::engine::extractors {

// "direct-media": a URL that is itself a media file or manifest, or a page whose captured media URLs name one.
// It never reads the page: a plain file becomes one stream, an HLS playlist one stream per master variant.
class DirectMediaExtractor final : public intelligence::Extractor {
 public:
  [[nodiscard]] std::string_view name() const override { return "direct-media"; }
  [[nodiscard]] std::uint8_t priority() const override { return 100; }
  [[nodiscard]] bool can_handle(std::string_view url, const intelligence::ExtractContext& context) const override;
  [[nodiscard]] app::Result<intelligence::ResolvedMedia> extract(std::string_view url,
                                                                 const intelligence::ExtractContext& context,
                                                                 const platform::CancelToken& cancel) const override;
};

// The class of a media URL by substring tests on its lower-cased text: ".m3u8" or "mpegurl" HLS, ".mpd" DASH,
// ".webm" WebM, ".ts" MPEG-TS, else a progressive file.
[[nodiscard]] intelligence::StreamProtocol direct_media_protocol(std::string_view media_url);

// The stream "hls-{index}" of one master-playlist variant.
[[nodiscard]] intelligence::MediaStream hls_variant_stream(std::size_t index, downloader::HlsVariant variant);
[[nodiscard]] std::vector<intelligence::MediaStream> collect_variant_streams(
    std::vector<downloader::HlsVariant> variants);

// The text after the URL's last "/", cut before its first "?".
[[nodiscard]] std::string_view direct_media_title(std::string_view url);

}  // namespace vd::engine::extractors
