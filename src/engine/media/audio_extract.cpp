/*
 * Converts a media file to an audio file with ffmpeg. The format name picks codec and extension,
 * the input's stem gives the output name, and the exit status decides whether the input is
 * deleted.
 */
#include "engine/media/audio_extract.h"

#include <system_error>

#include "engine/tools/locate.h"
#include "platform/process.h"
#include "platform/unicode.h"

namespace vd::engine::media {

namespace {

struct AudioFormat {
  std::string_view codec;
  std::string_view extension;
};

// Names are matched exactly in lower case, so "WAV" falls through to MP3 like an unknown name.
AudioFormat audio_format(std::string_view format) {
  if (format == "wav") {
    return {"pcm_s16le", "wav"};
  }
  if (format == "flac") {
    return {"flac", "flac"};
  }
  if (format == "aac") {
    return {"aac", "aac"};
  }
  return {"libmp3lame", "mp3"};
}

std::string output_stem(const std::filesystem::path& input) {
  const auto stem = input.stem().string();
  return stem.empty() || !platform::is_valid_utf8(stem) ? std::string("output") : stem;
}

}  // namespace

app::Result<std::filesystem::path> extract_audio(const std::filesystem::path& input,
                                                 const std::filesystem::path& output_dir, std::string_view format) {
  const auto [codec, extension] = audio_format(format);
  const auto output = output_dir / (output_stem(input) + "." + std::string(extension));
  platform::Command command;
  command.program = tools::ffmpeg_path().string();
  // "-vn" drops the video; "-y" overwrites an existing output instead of asking.
  command.args = {"-i", input.string(), "-vn", "-c:a", std::string(codec), "-y", output.string()};
  const auto run = platform::run_and_capture(command);
  if (!run) {
    return app::fail(app::AppError::ffmpeg("Failed to run ffmpeg: " + run.error().message()));
  }
  if (!run->status.success()) {
    return app::fail(app::AppError::ffmpeg("Audio extraction failed: " + platform::to_valid_utf8(run->err)));
  }
  // The output is complete by now, so a failed delete leaves the input behind without turning the
  // result into an error.
  std::error_code ignored;
  std::filesystem::remove(input, ignored);
  return output;
}

}  // namespace vd::engine::media
