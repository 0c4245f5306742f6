#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <system_error>

namespace vd::platform {

// The whole file's bytes; none when it cannot be opened or read (missing, a folder, no permission).
[[nodiscard]] std::optional<std::string> read_whole_file(const std::filesystem::path& path);

// The same, or the system's reason why the file could not be opened or read. A file holding more than
// `max_bytes` fails with EFBIG once that much has been read (at once when its size says so), so neither a huge
// file nor an endless one (a device, a pipe) is read without end.
[[nodiscard]] std::expected<std::string, std::error_code> read_file_or_error(
    const std::filesystem::path& path, std::size_t max_bytes = std::numeric_limits<std::size_t>::max());

}  // namespace vd::platform
