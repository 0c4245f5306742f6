#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/intelligence/media_stream.h"
#include "app/error.h"
#include "engine/intelligence/resolved_media.h"
#include "records/json/record.h"
#include "records/task_enums.h"

namespace vd::engine::intelligence {

// One row of the format list the page shows. Every key is written, null when absent.
struct FormatInfo {
  std::string format_id{};
  std::string ext{};
  std::optional<std::string> resolution{};
  std::optional<std::uint32_t> height{};
  std::optional<std::uint64_t> filesize{};
  std::optional<std::string> vcodec{};
  std::optional<std::string> acodec{};
  std::optional<std::string> note{};

  bool operator==(const FormatInfo&) const = default;
};

// The probe result of one video as the page receives it. "resolver" and "strategy" are left out when absent.
struct VideoInfo {
  std::string title{};
  std::optional<std::string> thumbnail{};
  std::optional<std::uint64_t> duration{};
  std::optional<std::string> uploader{};
  std::optional<std::string> description{};
  std::vector<FormatInfo> formats{};
  records::Platform platform = records::Platform::Other;
  std::optional<std::string> resolver{};
  std::optional<records::DownloadStrategy> strategy{};

  bool operator==(const VideoInfo&) const = default;
};

// Compact JSON with the keys in their fixed order, as the probe commands answer.
[[nodiscard]] app::Result<std::string> serialize(const FormatInfo& format);
[[nodiscard]] app::Result<std::string> serialize(const VideoInfo& info);

// One row per stream, same order: "ext" defaults to "mp4", "resolution" is "<height>p", else the label, else
// "unknown"; the codec goes to "acodec" for audio-only streams and to "vcodec" otherwise.
[[nodiscard]] std::vector<FormatInfo> to_format_infos(const std::vector<MediaStream>& streams);

// The page's view of an analysis result; "resolver" and "strategy" are always present in it.
[[nodiscard]] VideoInfo to_video_info(const ResolvedMedia& media);

}  // namespace vd::engine::intelligence

template <>
struct vd::records::json::Record<vd::engine::intelligence::FormatInfo> {
  using FormatInfo = vd::engine::intelligence::FormatInfo;
  static constexpr std::string_view name = "FormatInfo";
  static constexpr auto fields = std::tuple{
      required("format_id", &FormatInfo::format_id), required("ext", &FormatInfo::ext),
      nullable("resolution", &FormatInfo::resolution), nullable("height", &FormatInfo::height),
      nullable("filesize", &FormatInfo::filesize),     nullable("vcodec", &FormatInfo::vcodec),
      nullable("acodec", &FormatInfo::acodec),         nullable("note", &FormatInfo::note),
  };
};

template <>
struct vd::records::json::Record<vd::engine::intelligence::VideoInfo> {
  using VideoInfo = vd::engine::intelligence::VideoInfo;
  static constexpr std::string_view name = "VideoInfo";
  static constexpr auto fields = std::tuple{
      required("title", &VideoInfo::title),
      nullable("thumbnail", &VideoInfo::thumbnail),
      nullable("duration", &VideoInfo::duration),
      nullable("uploader", &VideoInfo::uploader),
      nullable("description", &VideoInfo::description),
      required("formats", &VideoInfo::formats),
      required("platform", &VideoInfo::platform),
      omittable("resolver", &VideoInfo::resolver),
      omittable("strategy", &VideoInfo::strategy),
  };
};
