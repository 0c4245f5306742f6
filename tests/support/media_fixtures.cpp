/*
 * Generates small media files by running ffmpeg on its built-in test picture and sine sources, so
 * no sample files are needed. Each function builds an argument list, waits for ffmpeg to end and
 * returns the path of the result. A failed run is reported to the current test, but the path is
 * returned all the same.
 */
#include "support/media_fixtures.h"

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process.h"

namespace vd::test {

std::filesystem::path make_clip(const std::filesystem::path& path, const ClipSpec& spec) {
  const auto seconds = std::to_string(spec.seconds);
  std::vector<std::string> args = {"-v", "error", "-y"};
  if (spec.video) {
    args.insert(args.end(), {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=" + seconds});
  }
  if (spec.second_video) {
    args.insert(args.end(), {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=" + seconds});
  }
  if (spec.audio) {
    args.insert(args.end(), {"-f", "lavfi", "-i", "sine=frequency=440:duration=" + seconds});
  }
  // Inputs are numbered in the order they were added, so both pictures and the tone give "-map 0
  // -map 1 -map 2". Without explicit maps ffmpeg would keep only one video stream.
  for (int input = 0; input < static_cast<int>(spec.video) + static_cast<int>(spec.second_video) +
                                  static_cast<int>(spec.audio);
       ++input) {
    args.insert(args.end(), {"-map", std::to_string(input)});
  }
  if (spec.video || spec.second_video) {
    // Comes after the inputs, as output options must; the encoder applies to both video streams.
    args.insert(args.end(), {"-c:v", spec.video_encoder, "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
  }
  if (spec.audio) {
    args.insert(args.end(), {"-c:a", "aac"});
  }
  args.push_back(path.string());

  platform::Command command{.program = "ffmpeg", .args = args};
  const auto result = platform::run_and_capture(command);
  // A non-fatal check, since a fatal one cannot be used in a function that returns a value.
  EXPECT_TRUE(result && result->status.success()) << (result ? result->err : result.error().message());
  return path;
}

std::filesystem::path make_hls_stream(const std::filesystem::path& dir, int seconds) {
  const auto variant = dir / "360p";
  std::filesystem::create_directories(variant);
  const auto duration = std::to_string(seconds);
  // A keyframe every 25 frames at 25 frames a second means one each second. Segments are cut at
  // keyframes, so "-hls_time 1" depends on "-g 25".
  platform::Command command{
      .program = "ffmpeg",
      .args = {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=640x360:rate=25:duration=" + duration, "-f",
               "lavfi", "-i", "sine=frequency=440:duration=" + duration, "-c:v", "libx264", "-preset", "ultrafast",
               "-pix_fmt", "yuv420p", "-g", "25", "-c:a", "aac", "-f", "hls", "-hls_time", "1",
               "-hls_playlist_type", "vod", "-hls_segment_filename", (variant / "seg%03d.ts").string(),
               (variant / "index.m3u8").string()}};
  const auto result = platform::run_and_capture(command);
  EXPECT_TRUE(result && result->status.success()) << (result ? result->err : result.error().message());
  const auto master = dir / "master.m3u8";
  // The variant's path is relative to the master playlist, so the folder can be served from
  // anywhere. The temporary stream closes at the end of this statement, so the file is complete
  // before its path is returned.
  std::ofstream(master) << "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=800000,RESOLUTION=640x360\n360p/index.m3u8\n";
  return master;
}

}  // namespace vd::test
