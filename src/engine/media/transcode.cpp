/*
 * Converts a media file with ffmpeg into a file beside it, or over the input when both names lead
 * to the same file. transcode_media checks the format, derives the output name, picks where ffmpeg
 * writes, runs it and then settles the result. Only the conversion onto the input goes through a
 * temporary file, so the original stays whole until ffmpeg has succeeded and no cancel was seen.
 */
#include "engine/media/transcode.h"

#include <string>
#include <system_error>

#include <fmt/format.h>

#include "app/logging.h"
#include "engine/media/ffmpeg_run.h"
#include "records/json/writer.h"

namespace vd::engine::media {

namespace {

// Only the last extension is cut: "clip.final.mov" gives "clip.final". A name that is just ".mov"
// counts as a stem, so the fallback is for paths without a file name.
std::string stem_or_output(const std::filesystem::path& input) {
  auto stem = input.stem().string();
  return stem.empty() ? std::string("output") : stem;
}

// Asks the file system instead of comparing text, so a link or another spelling of the input also
// counts. An output that does not exist yet yields false, and ffmpeg then writes to it directly.
bool names_same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code error;
  return std::filesystem::equivalent(a, b, error) && !error;
}

// Moves the finished temporary file onto the input it was made from.
app::Status replace_input(const std::filesystem::path& temporary, const std::filesystem::path& input) {
  std::error_code error;
  std::filesystem::rename(temporary, input, error);
  if (error) {
    // A separate error code keeps the rename's error intact for the report below. The input is
    // still in place here; only the converted copy is dropped.
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    return app::fail(app::AppError::io(error));
  }
  return {};
}

}  // namespace

std::filesystem::path transcode_output_path(const std::filesystem::path& input, std::string_view format) {
  return input.parent_path() / fmt::format("{}.{}", stem_or_output(input), format);
}

app::Result<std::filesystem::path> transcode_media(const std::filesystem::path& input,
                                                   const TranscodeOptions& options,
                                                   const platform::CancelToken& cancel) {
  // Must come before the path is built, because the format becomes part of a file name.
  if (!is_valid_output_format(options.output_format)) {
    return app::fail(app::AppError::other(
        fmt::format("Invalid output format: {} (letters and digits only)", options.output_format)));
  }
  const auto output = transcode_output_path(input, options.output_format);
  const bool onto_input = names_same_file(input, output);
  // The format stays last because ffmpeg picks the container by the extension: "clip.mp4"
  // converted to mp4 is written as "clip.transcode.tmp.mp4".
  const auto target = onto_input ? input.parent_path() / fmt::format("{}.transcode.tmp.{}", stem_or_output(input),
                                                                     options.output_format)
                                 : output;
  auto args = build_transcode_args(input, target, options);
  // Logged before the run, since the list is moved away in the next statement.
  log::info(log::targets::kFfmpeg, "Starting ffmpeg with args: {}", records::json::quoted_list(args));
  const auto run = run_ffmpeg(std::move(args), platform::Output::Pipe, cancel);
  if (!run) {
    return app::fail(app::AppError::ffmpeg(fmt::format("Failed to run ffmpeg: {}", run.error().message())));
  }
  // A conversion stopped on the way (the exit kills ffmpeg) never replaces its input, whatever ffmpeg answered.
  const bool stopped = cancel.is_cancelled();
  if (!run->status.success() || stopped) {
    if (onto_input) {
      std::error_code ignored;
      std::filesystem::remove(target, ignored);
    }
    // Tested before ffmpeg's own failure, because a killed ffmpeg also reports one and the caller
    // should see the cancel.
    if (stopped) {
      return app::fail(app::AppError::other("Transcoding was cancelled"));
    }
    return app::fail(app::AppError::ffmpeg(fmt::format("ffmpeg failed: {}", error_text(*run))));
  }
  if (onto_input) {
    if (auto replaced = replace_input(target, input); !replaced) {
      return app::fail(std::move(replaced).error());
    }
  }
  return output;
}

}  // namespace vd::engine::media
