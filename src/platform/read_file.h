#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace vd::platform {

// The whole file's bytes; none when it cannot be opened or read (missing, a folder, no permission).
[[nodiscard]] std::optional<std::string> read_whole_file(const std::filesystem::path& path);

// The same, or the system's reason why the file could not be opened or read.
[[nodiscard]] std::expected<std::string, std::error_code> read_file_or_error(const std::filesystem::path& path);

}  // namespace vd::platform
