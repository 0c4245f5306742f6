#pragma once

#include <string_view>
#include <vector>

#include "app/config.h"
#include "engine/intelligence/extractor.h"
#include "engine/intelligence/video_info.h"

namespace vd::engine::extractors {

// "yt-dlp-plugin": asks yt-dlp for the page's formats through the video probe. Its streams have no URL (yt-dlp
// fetches them by format id), so its results always have the strategy YtDlp.
class YtDlpExtractor final : public intelligence::Extractor {
 public:
  [[nodiscard]] std::string_view name() const override { return "yt-dlp-plugin"; }
  [[nodiscard]] std::uint8_t priority() const override { return 90; }
  // An http or https URL (case-sensitive prefix) that is not itself media.
  [[nodiscard]] bool can_handle(std::string_view url, const intelligence::ExtractContext& context) const override;
  [[nodiscard]] app::Result<intelligence::ResolvedMedia> extract(std::string_view url,
                                                                 const intelligence::ExtractContext& context,
                                                                 const platform::CancelToken& cancel) const override;
};

// Default settings with the analysis' proxy and cookie options.
[[nodiscard]] app::AppConfig ytdlp_probe_settings(const intelligence::ExtractContext& context);

// One YtDlpFormat stream per format row, same order. The width is guessed from the height at 16:9.
[[nodiscard]] std::vector<intelligence::MediaStream> ytdlp_format_streams(
    const std::vector<intelligence::FormatInfo>& formats);

}  // namespace vd::engine::extractors
