#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "records/json/json.h"

namespace vd::engine::media {

// How a media file is converted with ffmpeg: the output container, the codecs, an optional picture height and
// whether the NVIDIA encoder stands in for the software H.264 encoder when no video codec is named.
struct TranscodeOptions {
  std::string output_format{};             // the output file's extension
  std::optional<std::string> video_codec{};  // "-c:v" value; absent: libx264, or h264_nvenc with use_gpu
  std::optional<std::string> audio_codec{};  // "-c:a" value; absent: aac at 192k
  std::optional<std::string> resolution{};   // "4K", "1440p", "1080p", "720p" or "480p"; anything else: no scaling
  bool use_gpu = false;

  bool operator==(const TranscodeOptions&) const = default;
};

// The ffmpeg argument list that converts `input` into `output` as `options` say. Codec texts go in unchanged,
// even when empty. Paths are passed as their bytes, so every file name the system can hold reaches ffmpeg intact.
[[nodiscard]] std::vector<std::string> build_transcode_args(const std::filesystem::path& input,
                                                            const std::filesystem::path& output,
                                                            const TranscodeOptions& options);

// An output format is made of ASCII letters and digits only and is not empty, so the output name cannot leave
// its folder nor become another kind of name.
[[nodiscard]] bool is_valid_output_format(std::string_view format);

}  // namespace vd::engine::media

template <>
struct vd::records::json::Record<vd::engine::media::TranscodeOptions> {
  using T = vd::engine::media::TranscodeOptions;
  static constexpr std::string_view name = "TranscodeOptions";
  static constexpr auto fields = std::tuple{
      required("output_format", &T::output_format),
      nullable("video_codec", &T::video_codec),
      nullable("audio_codec", &T::audio_codec),
      nullable("resolution", &T::resolution),
      required("use_gpu", &T::use_gpu),
  };
};
