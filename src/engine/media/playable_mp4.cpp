/*
 * Turns a downloaded Youku file into a widely playable MP4, or leaves it alone when it looks like
 * one already. ensure_playable_mp4 probes the file, converts it into a temporary file and then
 * moves that into place. Two choices are independent: the video codec decides between stream copy
 * and re-encode, the container decides how the files are swapped. Conversion must succeed before a
 * swap starts, because the swaps rename or delete the input.
 */
#include "engine/media/playable_mp4.h"

#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "app/logging.h"
#include "engine/media/ffmpeg_run.h"
#include "engine/media/media_probe.h"
#include "engine/media/transcode_options.h"
#include "platform/ascii.h"

namespace vd::engine::media {

namespace {

namespace fs = std::filesystem;

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The files one conversion concerns, all beside the input.
struct PlayablePaths {
  fs::path input;
  fs::path temporary;
  fs::path target;
  fs::path backup;
};

// For clip.flv this gives clip.playable.tmp.mp4, clip.mp4 and clip.orig.bak. All lie in the
// input's folder, so the later renames need not cross file systems. An MP4 input is its own target
// and keeps its exact name, even as clip.MP4.
PlayablePaths playable_paths(const fs::path& input, bool input_is_mp4) {
  auto stem = input.stem().string();
  if (stem.empty()) {
    stem = "youku";
  }
  auto folder = input.parent_path();
  if (folder.empty()) {
    folder = ".";
  }
  return {.input = input,
          .temporary = folder / (stem + ".playable.tmp.mp4"),
          .target = input_is_mp4 ? input : folder / (stem + ".mp4"),
          .backup = folder / (stem + ".orig.bak")};
}

app::Status reencode(const PlayablePaths& paths, std::string_view codec, const platform::CancelToken& cancel) {
  log::info(log::targets::kFfmpeg, "Youku: transcoding {} ({}) → H.264/AAC for playback", paths.input.string(),
            codec);
  const TranscodeOptions options{.output_format = "mp4", .video_codec = "libx264", .audio_codec = "aac"};
  auto args = build_transcode_args(paths.input, paths.temporary, options);
  // This relies on build_transcode_args ending with the output path. It is taken off and added
  // again last, because ffmpeg applies output options to the file that follows them.
  args.pop_back();
  // Caps the height at 1080 and never enlarges; -2 derives an even width in proportion. So
  // 3840x2160 becomes 1920x1080, and 1280x720 stays. The inner quotes keep ffmpeg's filter parser
  // from splitting at the comma.
  args.insert(args.end(), {"-vf", "scale=-2:'min(1080,ih)'", "-movflags", "+faststart", paths.temporary.string()});
  const auto run = run_ffmpeg(std::move(args), platform::Output::Discard, cancel);
  if (!run) {
    return app::fail(
        app::AppError::ffmpeg(fmt::format("Youku transcode failed to start: {}", run.error().message())));
  }
  if (!run->status.success()) {
    std::error_code ignored;
    fs::remove(paths.temporary, ignored);
    return app::fail(app::AppError::ffmpeg(fmt::format("Youku transcode failed: {}", error_text(*run))));
  }
  return {};
}

app::Status remux(const PlayablePaths& paths, const platform::CancelToken& cancel) {
  log::info(log::targets::kFfmpeg, "Remuxing to mp4: {} -> {}", paths.input.string(), paths.temporary.string());
  // Copies the streams without quality loss. aac_adtstoasc rewrites ADTS-framed AAC, usual in
  // transport streams, into the form MP4 needs; faststart moves the index to the front. "-y"
  // overwrites a temporary file left by an earlier failed remux.
  const auto run = run_ffmpeg({"-y", "-i", paths.input.string(), "-c", "copy", "-bsf:a", "aac_adtstoasc",
                               "-movflags", "+faststart", paths.temporary.string()},
                              platform::Output::Discard, cancel);
  if (!run) {
    return app::fail(app::AppError::ffmpeg(fmt::format("Failed to remux: {}", run.error().message())));
  }
  if (!run->status.success()) {
    return app::fail(app::AppError::ffmpeg(fmt::format("Remux failed: {}", error_text(*run))));
  }
  return {};
}

// The converted file replaces the MP4 it was made from; the original waits in the backup until that worked.
app::Status swap_in_place(const PlayablePaths& paths) {
  std::error_code error;
  fs::rename(paths.input, paths.backup, error);
  if (error) {
    return app::fail(app::AppError::io(error));
  }
  fs::rename(paths.temporary, paths.input, error);
  std::error_code ignored;
  // At this point nothing stands under the input's name, so the backup is moved back before the
  // error is reported.
  if (error) {
    fs::rename(paths.backup, paths.input, ignored);
    fs::remove(paths.temporary, ignored);
    return app::fail(app::AppError::io(error));
  }
  fs::remove(paths.backup, ignored);
  return {};
}

app::Status swap_beside(const PlayablePaths& paths) {
  std::error_code ignored;
  // symlink_status looks at the link itself, so a dangling link under the target name is found and
  // removed as well.
  if (fs::exists(fs::symlink_status(paths.target, ignored))) {
    fs::remove(paths.target, ignored);
  }
  std::error_code error;
  fs::rename(paths.temporary, paths.target, error);
  if (error) {
    return app::fail(app::AppError::io(error));
  }
  // The input goes last, once the new file has its name. A failed delete leaves an extra file, but
  // the result stands.
  fs::remove(paths.input, ignored);
  return {};
}

}  // namespace

bool needs_playback_reencode(std::string_view codec) {
  const auto lowered = platform::ascii_lower(codec);
  // Both AV1 spellings are needed, since "av01" does not contain "av1".
  return is_hevc_codec(lowered) || contains(lowered, "av01") || contains(lowered, "av1") || contains(lowered, "vp9");
}

bool is_hevc_codec(std::string_view codec) {
  const auto lowered = platform::ascii_lower(codec);
  return contains(lowered, "hevc") || contains(lowered, "h265") || lowered == "hev1" || lowered == "hvc1";
}

app::Result<fs::path> ensure_playable_mp4(const fs::path& input, const platform::CancelToken& cancel) {
  std::error_code error;
  if (!fs::is_regular_file(input, error)) {
    return app::fail(app::AppError::other(fmt::format("Youku output missing: {}", input.string())));
  }
  const bool is_mp4 = platform::ascii_lower(input.extension().string()) == ".mp4";
  // A failed probe is not fatal. The codec then stays empty, which asks for no re-encode, and the
  // test on probe below keeps even an MP4 from being returned unchecked, so it is remuxed.
  const auto probe = probe_media(input, cancel);
  const auto codec = probe && probe->video_codec ? platform::ascii_lower(*probe->video_codec) : std::string();
  const bool reencode_needed = needs_playback_reencode(codec);
  if (is_mp4 && !reencode_needed && probe) {
    log::info(log::targets::kFfmpeg, "Youku output already looks playable: {}", input.string());
    return input;
  }
  const auto paths = playable_paths(input, is_mp4);
  auto converted = reencode_needed ? reencode(paths, codec, cancel) : remux(paths, cancel);
  if (!converted) {
    return app::fail(std::move(converted).error());
  }
  auto swapped = is_mp4 ? swap_in_place(paths) : swap_beside(paths);
  if (!swapped) {
    return app::fail(std::move(swapped).error());
  }
  return paths.target;
}

}  // namespace vd::engine::media
