#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vd::platform {

// The whole file's bytes; none when it cannot be opened or read (missing, a folder, no permission).
[[nodiscard]] std::optional<std::string> read_whole_file(const std::filesystem::path& path);

}  // namespace vd::platform
