/*
 * Downloads a given URL by borrowing a stream from the analysis: the selected stream supplies the
 * remaining fields, while its address, protocol and extension are replaced before the built-in
 * HTTP downloader runs.
 */
#include "engine/downloader/direct_stream.h"

#include "engine/downloader/http_downloader.h"
#include "engine/intelligence/stream_selection.h"
#include "platform/ascii.h"

namespace vd::engine::downloader {

app::Result<std::filesystem::path> execute_direct_stream(
    std::string_view url, const intelligence::ResolvedMedia& media, const records::DownloadOptions& options,
    const std::filesystem::path& output_dir, std::string_view file_stem, const std::optional<std::string>& proxy,
    std::shared_ptr<const ProgressCallback> progress, const std::optional<platform::CancelToken>& cancel) {
  const bool video = options.format == records::FormatOption::Video;
  // Exact matching applies to video only; another format passes false whatever its quality policy
  // says.
  const bool exact = video && options.quality_policy == records::QualityPolicy::Exact;
  const auto* selected = intelligence::select_stream(media, options.quality, options.format, exact);
  if (selected == nullptr) {
    return app::fail(app::AppError::other("No suitable stream found"));
  }
  intelligence::MediaStream stream = *selected;
  stream.url = std::string(url);
  // The search covers the whole URL, query included: "clip.WEBM?x=1" gives WebM, "clip?x=1" a
  // progressive MP4.
  const bool webm = platform::ascii_lower(url).find(".webm") != std::string::npos;
  stream.protocol = webm ? intelligence::StreamProtocol::WebM : intelligence::StreamProtocol::Progressive;
  stream.ext = webm ? "webm" : "mp4";
  // The request refers to the local `stream` rather than copying it, so it must not outlive this
  // function.
  const DirectDownloadRequest request{
      .stream = stream,
      .output_dir = output_dir,
      .base_name = std::string(file_stem),
      .quality = options.quality,
      .referer = media.source_url,
      .proxy = proxy,
      .progress = std::move(progress),
      .cancel = cancel,
  };
  return download_http(request);
}

}  // namespace vd::engine::downloader
