/*
 * Turns an analysis result into the record and format rows the page shows, and writes those
 * records as compact JSON. to_video_info copies the descriptive fields and has to_format_infos
 * build the rows; both serialize overloads go through one shared template. Nothing here keeps
 * state.
 */
#include "engine/intelligence/video_info.h"

#include <fmt/format.h>

#include "records/json/json.h"

namespace vd::engine::intelligence {

namespace {

// Works for a type that has a Record specialization, which sets key order and null handling. A
// JSON error is rewrapped so that callers see one error type.
template <class T>
app::Result<std::string> compact(const T& value) {
  auto text = records::json::to_compact(value);
  if (!text) {
    return app::fail(app::AppError::json(text.error().text()));
  }
  return std::move(text).value();
}

}  // namespace

app::Result<std::string> serialize(const FormatInfo& format) { return compact(format); }

app::Result<std::string> serialize(const VideoInfo& info) { return compact(info); }

std::vector<FormatInfo> to_format_infos(const std::vector<MediaStream>& streams) {
  std::vector<FormatInfo> formats;
  formats.reserve(streams.size());
  for (const MediaStream& stream : streams) {
    const bool audio_only = stream.kind == StreamKind::AudioOnly;
    // The label is kept as the note even when the height wins: height 720 with label "HD" gives
    // resolution "720p" and note "HD".
    formats.push_back(FormatInfo{
        .format_id = stream.format_id,
        .ext = stream.ext.value_or("mp4"),
        .resolution = stream.height ? fmt::format("{}p", *stream.height) : stream.label.value_or("unknown"),
        .height = stream.height,
        .filesize = stream.filesize,
        .vcodec = audio_only ? std::nullopt : stream.codec,
        .acodec = audio_only ? stream.codec : std::nullopt,
        .note = stream.label,
    });
  }
  return formats;
}

VideoInfo to_video_info(const ResolvedMedia& media) {
  return VideoInfo{
      .title = media.title,
      .thumbnail = media.thumbnail,
      .duration = media.duration,
      .uploader = media.uploader,
      .description = media.description,
      .formats = to_format_infos(media.streams),
      .platform = media.platform,
      .resolver = media.resolver,
      .strategy = media.strategy,
  };
}

}  // namespace vd::engine::intelligence
