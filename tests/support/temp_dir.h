#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vd::test {

// A fresh folder under the system temporary folder, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Writes `content` to `path` byte for byte, creating missing parent folders.
void write_file(const std::filesystem::path& path, std::string_view content);

// The whole file as bytes; an empty string when it cannot be read.
[[nodiscard]] std::string read_file(const std::filesystem::path& path);

}  // namespace vd::test
