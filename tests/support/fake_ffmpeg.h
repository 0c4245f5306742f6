#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_dir.h"

namespace vd::test {

// A tools folder of its own beside a stand-in executable folder for as long as it lives, so the located ffmpeg
// is the script a test installs there (ffprobe stays Debian's unless one is installed too).
class FakeToolsFolder {
 public:
  FakeToolsFolder();
  FakeToolsFolder(const FakeToolsFolder&) = delete;
  FakeToolsFolder& operator=(const FakeToolsFolder&) = delete;
  ~FakeToolsFolder();

  // Installs a /bin/sh script as the tools folder's ffmpeg.
  std::filesystem::path install_ffmpeg(std::string_view body);
  // Installs an ffmpeg that writes each argument it receives on its own line to `args_file`, then runs `then`.
  std::filesystem::path install_recording_ffmpeg(const std::filesystem::path& args_file, std::string_view then);

 private:
  TempDir exe_;
};

// The lines of a file written by a recording tool.
[[nodiscard]] std::vector<std::string> recorded_args(const std::filesystem::path& args_file);

}  // namespace vd::test
