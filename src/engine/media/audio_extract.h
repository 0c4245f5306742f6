#pragma once

#include <filesystem>
#include <string_view>

#include "app/error.h"

namespace vd::engine::media {

// Converts `input` with ffmpeg into `output_dir`/<input's stem>.<ext> ("mp3" with libmp3lame; "wav", "flac" and
// "aac" with their own codecs; anything else counts as "mp3") and deletes the input once ffmpeg succeeded. The
// conversion is not tied to any cancel flag: it runs to its end.
[[nodiscard]] app::Result<std::filesystem::path> extract_audio(const std::filesystem::path& input,
                                                               const std::filesystem::path& output_dir,
                                                               std::string_view format);

}  // namespace vd::engine::media
