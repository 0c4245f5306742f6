#pragma once

#include <filesystem>
#include <string_view>

namespace vd::test {

// Writes an executable /bin/sh script `dir`/`name` (mode 0755) whose body follows the "#!/bin/sh" line, creating
// missing folders. Tests use these as stand-ins for yt-dlp, ffmpeg and friends.
std::filesystem::path write_script(const std::filesystem::path& dir, std::string_view name, std::string_view body);

// A fake tool that answers `flag` by printing `version` and exiting with `exit_code`; any other first argument
// makes it exit 2, as ffmpeg refuses "--version".
std::filesystem::path write_version_tool(const std::filesystem::path& dir, std::string_view name,
                                         std::string_view version, int exit_code = 0,
                                         std::string_view flag = "--version");

}  // namespace vd::test
