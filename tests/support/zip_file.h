#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace vd::test {

struct ZipEntry {
  std::string name{};
  std::string content{};
  mode_t mode = 0644;
  std::string symlink{};  // non-empty makes the entry a symbolic link to this target
};

// Writes a zip archive of `entries`, in order, made with libarchive.
void write_zip(const std::filesystem::path& file, const std::vector<ZipEntry>& entries);

// The bytes of such an archive.
[[nodiscard]] std::string zip_bytes(const std::vector<ZipEntry>& entries);

}  // namespace vd::test
