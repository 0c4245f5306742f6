#pragma once

#include <filesystem>
#include <string_view>

#include "app/error.h"
#include "engine/media/transcode_options.h"
#include "platform/cancel_token.h"

namespace vd::engine::media {

// Where a conversion of `input` into `format` goes: beside the input, named by its stem ("output" when it has
// none), a dot and the format.
[[nodiscard]] std::filesystem::path transcode_output_path(const std::filesystem::path& input,
                                                          std::string_view format);

// Converts `input` with ffmpeg as `options` say and returns the output path. An output format that is not made of
// letters and digits is refused before anything runs. When the output would be the input itself, ffmpeg writes a
// temporary file beside it that then replaces the input (and is deleted when ffmpeg fails or `cancel` trips); any
// other output that ffmpeg leaves after a failure stays. Errors: "Failed to run ffmpeg: {}", "ffmpeg failed: {}"
// with ffmpeg's standard error, "Transcoding was cancelled" once `cancel` has tripped (the exit trips every
// token), an I/O error when the replacement fails.
[[nodiscard]] app::Result<std::filesystem::path> transcode_media(const std::filesystem::path& input,
                                                                 const TranscodeOptions& options,
                                                                 const platform::CancelToken& cancel = {});

}  // namespace vd::engine::media
