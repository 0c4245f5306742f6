#include "app/json_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

namespace vd::app {
namespace {

// Closes a descriptor once.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { release(); }

  [[nodiscard]] int get() const { return fd_; }
  // Closes now; the result tells whether the last writes reached the file.
  int release() {
    int result = fd_ >= 0 ? ::close(fd_) : 0;
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

Status write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return fail(AppError::io_errno(errno));
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

Status write_synced(const std::filesystem::path& file, std::string_view text) {
  Descriptor fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (fd.get() < 0) return fail(AppError::io_errno(errno));
  if (auto written = write_all(fd.get(), text); !written) return written;
  if (::fsync(fd.get()) != 0) return fail(AppError::io_errno(errno));
  if (fd.release() != 0) return fail(AppError::io_errno(errno));
  return {};
}

// Makes the rename itself durable; a folder that cannot be synced changes nothing for the caller.
void sync_folder(const std::filesystem::path& folder) {
  Descriptor fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) ::fsync(fd.get());
}

}  // namespace

Status write_json_atomic(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::path folder = path.parent_path();
  if (!folder.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return fail(AppError::io(ec));
  }
  std::filesystem::path temporary = path;
  temporary.replace_extension(".json.tmp");
  if (auto written = write_synced(temporary, text); !written) {
    ::unlink(temporary.c_str());
    return written;
  }
  // rename() replaces the target atomically; the old file is never removed first.
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    int error = errno;
    ::unlink(temporary.c_str());
    return fail(AppError::io_errno(error));
  }
  sync_folder(folder);
  return {};
}

}  // namespace vd::app
