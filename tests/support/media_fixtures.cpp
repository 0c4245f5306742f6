#include "support/media_fixtures.h"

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
  for (int input = 0; input < static_cast<int>(spec.video) + static_cast<int>(spec.second_video) +
                                  static_cast<int>(spec.audio);
       ++input) {
    args.insert(args.end(), {"-map", std::to_string(input)});
  }
  if (spec.video || spec.second_video) {
    args.insert(args.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
  }
  if (spec.audio) {
    args.insert(args.end(), {"-c:a", "aac"});
  }
  args.push_back(path.string());

  platform::Command command{.program = "ffmpeg", .args = args};
  const auto result = platform::run_and_capture(command);
  EXPECT_TRUE(result && result->status.success()) << (result ? result->err : result.error().message());
  return path;
}

}  // namespace vd::test
