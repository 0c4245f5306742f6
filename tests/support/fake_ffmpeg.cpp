/*
 * Points the program's executable folder at a temporary one for the lifetime of an object, and
 * fills it with shell scripts that stand in for ffmpeg. A recording script leaves its arguments in
 * a file that is read back line by line.
 */
#include "support/fake_ffmpeg.h"

#include <fstream>

#include <fmt/format.h>

#include "platform/folders.h"
#include "support/fake_tool.h"

namespace vd::test {

FakeToolsFolder::FakeToolsFolder() { platform::override_exe_dir_for_testing(exe_.path()); }

FakeToolsFolder::~FakeToolsFolder() { platform::override_exe_dir_for_testing({}); }

std::filesystem::path FakeToolsFolder::install_ffmpeg(std::string_view body) {
  return write_script(exe_ / "3rd" / "ffmpeg", "ffmpeg", body);
}

std::filesystem::path FakeToolsFolder::install_recording_ffmpeg(const std::filesystem::path& args_file,
                                                                std::string_view then) {
  // The quoted "$@" keeps an argument with spaces on one line; '>' truncates, so the file holds
  // the latest run only.
  return install_ffmpeg(fmt::format("printf '%s\\n' \"$@\" > '{}'\n{}", args_file.string(), then));
}

std::vector<std::string> recorded_args(const std::filesystem::path& args_file) {
  std::vector<std::string> lines;
  std::ifstream in(args_file);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

}  // namespace vd::test
