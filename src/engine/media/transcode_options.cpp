/*
 * Turns conversion options into the ffmpeg argument list and checks output formats. The list is
 * built in a fixed order: input, video, audio, scaling, output. Each helper appends its own part
 * to the same vector, and only the scaling part may add nothing.
 */
#include "engine/media/transcode_options.h"

#include <algorithm>
#include <array>
#include <utility>

namespace vd::engine::media {

namespace {

// Height labels and the scale filter each one adds; the width follows the aspect ratio and stays even.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kScaleByResolution = {{
    {"4K", "-2:2160"},
    {"1440p", "-2:1440"},
    {"1080p", "-2:1080"},
    {"720p", "-2:720"},
    {"480p", "-2:480"},
}};

// A named codec wins over use_gpu and gets no quality settings, so ffmpeg's defaults for that
// codec apply. The two built-in choices need different switches: "-cq" belongs to the NVIDIA
// encoder, "-crf" to libx264.
void push_video_args(std::vector<std::string>& args, const TranscodeOptions& options) {
  if (options.video_codec) {
    args.insert(args.end(), {"-c:v", *options.video_codec});
  } else if (options.use_gpu) {
    args.insert(args.end(), {"-c:v", "h264_nvenc", "-preset", "p4", "-cq", "23"});
  } else {
    args.insert(args.end(), {"-c:v", "libx264", "-crf", "23"});
  }
}

// The bit rate goes only with the default aac; a named codec, "copy" for example, is passed alone.
void push_audio_args(std::vector<std::string>& args, const TranscodeOptions& options) {
  if (options.audio_codec) {
    args.insert(args.end(), {"-c:a", *options.audio_codec});
  } else {
    args.insert(args.end(), {"-c:a", "aac", "-b:a", "192k"});
  }
}

void push_scale_args(std::vector<std::string>& args, const TranscodeOptions& options) {
  if (!options.resolution) {
    return;
  }
  // Compares the label part of each pair exactly, case included: "1080p" adds "-vf scale=-2:1080",
  // while "1080P" finds nothing and the picture keeps its size.
  const auto* found = std::ranges::find(kScaleByResolution, std::string_view(*options.resolution),
                                        &std::pair<std::string_view, std::string_view>::first);
  if (found != kScaleByResolution.end()) {
    args.insert(args.end(), {"-vf", "scale=" + std::string(found->second)});
  }
}

}  // namespace

std::vector<std::string> build_transcode_args(const std::filesystem::path& input,
                                              const std::filesystem::path& output,
                                              const TranscodeOptions& options) {
  // "-y" lets ffmpeg overwrite an existing output without asking, which would otherwise stall or
  // fail an unattended run.
  std::vector<std::string> args = {"-i", input.string(), "-y"};
  push_video_args(args, options);
  push_audio_args(args, options);
  push_scale_args(args, options);
  // ffmpeg applies options to the next file named after them, so the output has to follow all the
  // codec and scale arguments.
  args.push_back(output.string());
  return args;
}

bool is_valid_output_format(std::string_view format) {
  // Spelled-out ranges do not depend on the locale and take negative char values, which
  // std::isalnum does not. "mp4" passes; "tar.gz" and "../x" do not.
  const auto ascii_alnum = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  };
  // The empty check is needed because all_of is true for an empty text.
  return !format.empty() && std::ranges::all_of(format, ascii_alnum);
}

}  // namespace vd::engine::media
