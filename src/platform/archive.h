#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace vd::platform {

// Unpacks an archive (zip, tar and the other formats libarchive reads) into `destination`, which must exist.
// Entries are kept inside it: absolute names, ".." steps, links that point outside and writes through links are
// refused, and the first refused entry ends the extraction with a text naming it. Permission bits are
// kept (so programs stay executable); owners are not.
[[nodiscard]] std::expected<void, std::string> extract_archive(const std::filesystem::path& archive,
                                                              const std::filesystem::path& destination);

}  // namespace vd::platform
