#pragma once

#include <filesystem>

namespace vd::test {

struct ClipSpec {
  bool video = true;   // 320x240 H.264 test picture
  bool audio = true;   // AAC sine tone
  int seconds = 1;
  bool second_video = false;  // adds a 160x120 video stream after the first
};

// Makes a small clip with Debian's ffmpeg and returns its path; fails the current test when ffmpeg fails.
std::filesystem::path make_clip(const std::filesystem::path& path, const ClipSpec& spec);

}  // namespace vd::test
