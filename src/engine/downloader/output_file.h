#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "app/error.h"

namespace vd::engine::downloader {

// A file written by the downloaders through its raw descriptor: no buffer of our own, so each body piece goes
// straight to the kernel. Move-only; the destructor closes without reporting, `close` reports.
class OutputFile {
 public:
  // Keep opens a file that exists, content untouched; `resize` then sets where writing goes on.
  enum class Mode { Truncate, Append, Keep };

  static app::Result<OutputFile> open(const std::filesystem::path& path, Mode mode);

  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&& other) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  // Writes all of `bytes`, retrying short writes.
  app::Status write(std::string_view bytes);
  // Copies the whole file at `source` to the end of this one, through copy_file_range where the kernel offers
  // it and through one 1 MiB buffer otherwise.
  app::Status append_file(const std::filesystem::path& source);
  // Cuts or extends the file to `length` bytes and writes on from there.
  app::Status resize(std::uint64_t length);
  app::Status close();

 private:
  explicit OutputFile(int fd) : fd_(fd) {}
  app::Status copy_through_buffer(int source_fd);

  int fd_ = -1;
};

}  // namespace vd::engine::downloader
