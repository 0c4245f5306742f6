#pragma once

#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

// A fresh folder of mode 0700 in the system temporary folder, for files no other local user may read (a secret
// handed to a child process that takes it only from a file). The folder and all it holds go when its owner does.
namespace vd::platform {

class PrivateDir {
 public:
  // "<temp_dir()>/<prefix>XXXXXX", made by mkdtemp.
  [[nodiscard]] static std::expected<PrivateDir, std::error_code> create(std::string_view prefix);

  PrivateDir(PrivateDir&& other) noexcept;
  PrivateDir& operator=(PrivateDir&& other) noexcept;
  PrivateDir(const PrivateDir&) = delete;
  PrivateDir& operator=(const PrivateDir&) = delete;
  ~PrivateDir();

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

  // Writes a new file of mode 0600 named `name` in the folder; an existing one is an error, not overwritten.
  [[nodiscard]] std::expected<std::filesystem::path, std::error_code> write_file(std::string_view name,
                                                                              std::string_view content) const;

 private:
  explicit PrivateDir(std::filesystem::path path) : path_(std::move(path)) {}
  void remove();

  std::filesystem::path path_;
};

}  // namespace vd::platform
