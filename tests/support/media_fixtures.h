#pragma once

#include <filesystem>

namespace vd::test {

struct ClipSpec {
  bool video = true;   // 320x240 test picture
  bool audio = true;   // AAC sine tone
  int seconds = 1;
  bool second_video = false;  // adds a 160x120 video stream after the first
  const char* video_encoder = "libx264";  // libx265 makes the picture HEVC
};

// Makes a small clip with Debian's ffmpeg and returns its path; fails the current test when ffmpeg fails.
std::filesystem::path make_clip(const std::filesystem::path& path, const ClipSpec& spec);

// A VOD HLS stream of 640x360 H.264 + AAC in one-second segments under `dir`: `dir`/360p/index.m3u8 with its
// segments, and the master playlist `dir`/master.m3u8 that names it with RESOLUTION=640x360. Returns the master's
// path.
std::filesystem::path make_hls_stream(const std::filesystem::path& dir, int seconds);

}  // namespace vd::test
