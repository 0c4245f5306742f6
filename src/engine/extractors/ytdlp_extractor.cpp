/*
 * Runs the yt-dlp probe on a page and reshapes its answer into the common result type. The
 * analysis context is first reduced to probe settings, then the probe's format rows become streams
 * one for one. Those streams are identified by format id alone, so the result is usable only
 * together with the strategy set beside them. A probe error is passed on unchanged.
 */
#include "engine/extractors/ytdlp_extractor.h"

#include <cmath>
#include <limits>

#include "engine/probe/ytdlp_video_probe.h"
#include "engine/ytdlp/sites.h"

namespace vd::engine::extractors {

namespace {

using intelligence::MediaStream;
using intelligence::StreamKind;

// yt-dlp writes "none" for a track that a format lacks, so both that word and an absent value
// count as no codec.
bool real_codec(const std::optional<std::string>& codec) { return codec && *codec != "none"; }

StreamKind stream_kind(const intelligence::FormatInfo& format) {
  const bool video = real_codec(format.vcodec);
  const bool audio = real_codec(format.acodec);
  if (video && !audio) {
    return StreamKind::VideoOnly;
  }
  if (audio && !video) {
    return StreamKind::AudioOnly;
  }
  // Reached when both codecs are real and also when neither is, so a format with unknown codecs
  // counts as carrying both tracks.
  return StreamKind::Muxed;
}

// Height × 16 ÷ 9 in single precision, rounded down and held to the 32-bit range.
std::uint32_t widescreen_width(std::uint32_t height) {
  // A height of 1080 gives 1920; 480 gives 853.33 and so 853.
  const float width = std::floor(static_cast<float>(height) * 16.0F / 9.0F);
  constexpr float kLimit = 4294967296.0F;  // 2^32, the first value past the range
  // The limit is tested before the cast because converting a float beyond the integer's range is
  // undefined behaviour.
  return width >= kLimit ? std::numeric_limits<std::uint32_t>::max() : static_cast<std::uint32_t>(width);
}

}  // namespace

bool YtDlpExtractor::can_handle(std::string_view url, const intelligence::ExtractContext& /*context*/) const {
  return intelligence::is_http_url(url) && !ytdlp::is_direct_media_url(url);
}

app::Result<intelligence::ResolvedMedia> YtDlpExtractor::extract(std::string_view url,
                                                                 const intelligence::ExtractContext& context,
                                                                 const platform::CancelToken& cancel) const {
  auto info = probe::run_ytdlp_probe(url, ytdlp_probe_settings(context), cancel, probe::kProbeRunLimit,
                                     context.probe_owner);
  if (!info) {
    return app::fail(std::move(info.error()));
  }
  // The probe's answer is not needed afterwards, so its texts are moved out. An empty format list
  // still makes a successful result here; the engine then records it as empty and goes on to the
  // next extractor.
  return intelligence::ResolvedMedia{
      .title = std::move(info->title),
      .source_url = std::string(url),
      .streams = ytdlp_format_streams(info->formats),
      .resolver = std::string(name()),
      .thumbnail = std::move(info->thumbnail),
      .uploader = std::move(info->uploader),
      .description = std::move(info->description),
      .duration = info->duration,
      .strategy = records::DownloadStrategy::YtDlp,
      .platform = info->platform,
  };
}

app::AppConfig ytdlp_probe_settings(const intelligence::ExtractContext& context) {
  // Everything not copied below keeps its default, so other user settings do not reach the probe
  // through this function.
  app::AppConfig settings{};
  settings.proxy = context.proxy;
  settings.cookies_from_browser = context.cookies_from_browser;
  settings.cookies_file = context.cookies_file;
  return settings;
}

std::vector<MediaStream> ytdlp_format_streams(const std::vector<intelligence::FormatInfo>& formats) {
  std::vector<MediaStream> streams;
  streams.reserve(formats.size());
  for (const auto& format : formats) {
    // A format without a height, such as plain audio, gets no width either. The bitrate stays
    // unset for every row.
    streams.push_back(MediaStream{
        .format_id = format.format_id,
        .url = {},
        .protocol = intelligence::StreamProtocol::YtDlpFormat,
        .kind = stream_kind(format),
        .ext = format.ext,
        .label = format.note,
        .width = format.height ? std::optional(widescreen_width(*format.height)) : std::nullopt,
        .height = format.height,
        .bitrate = std::nullopt,
        .filesize = format.filesize,
        .codec = format.vcodec ? format.vcodec : format.acodec,
        .headers = {},
    });
  }
  return streams;
}

}  // namespace vd::engine::extractors
