/*
 * Sends bytes to a file straight through a POSIX descriptor and turns a failing system call into
 * an error built from errno. Plain writes and the buffered copy share one loop that finishes short
 * writes, while appending a file first lets the kernel copy and falls back to that buffer. An
 * object holds one open descriptor or -1, and a move leaves -1 behind, so two objects do not close
 * the same one.
 */
#include "engine/downloader/output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

namespace vd::engine::downloader {

namespace {

constexpr std::size_t kCopyBufferSize = 1024 * 1024;
// copy_file_range moves at most this much per call; asking for more is harmless.
constexpr std::size_t kCopyStep = std::size_t{1} << 30;

// After a failure the bytes already accepted stay in the file; the caller learns of the error but
// not how far the write got.
app::Status write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const auto written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return app::fail(app::AppError::io_errno(errno));
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return {};
}

// Errors meaning "this pair of files cannot be copied in the kernel", before any byte moved.
bool kernel_copy_unavailable(int error) {
  // EBADF belongs here because copy_file_range refuses a target opened with O_APPEND, as
  // Mode::Append does, while a plain write accepts it.
  return error == EXDEV || error == ENOSYS || error == EOPNOTSUPP || error == EINVAL || error == EBADF;
}

struct SourceFd {
  explicit SourceFd(int value) : fd(value) {}
  SourceFd(const SourceFd&) = delete;
  SourceFd& operator=(const SourceFd&) = delete;
  ~SourceFd() {
    if (fd >= 0) {
      ::close(fd);
    }
  }
  int fd;
};

}  // namespace

app::Result<OutputFile> OutputFile::open(const std::filesystem::path& path, Mode mode) {
  int flags = O_WRONLY | O_CLOEXEC;
  if (mode == Mode::Truncate) {
    flags |= O_CREAT | O_TRUNC;
  } else if (mode == Mode::Append) {
    flags |= O_CREAT | O_APPEND;
  }
  // Keep adds no flag, so a missing file fails here instead of being created.
  const int fd = ::open(path.c_str(), flags, 0644);
  if (fd < 0) {
    return app::fail(app::AppError::io_errno(errno));
  }
  return OutputFile(fd);
}

OutputFile::OutputFile(OutputFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) {
      ::close(fd_);
    }
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

app::Status OutputFile::write(std::string_view bytes) { return write_all(fd_, bytes.data(), bytes.size()); }

app::Status OutputFile::append_file(const std::filesystem::path& source) {
  SourceFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.fd < 0) {
    return app::fail(app::AppError::io_errno(errno));
  }
  bool first = true;
  while (true) {
    // Null offsets make the kernel use and advance both descriptors' own positions, so each round
    // goes on where the last one ended.
    const auto copied = ::copy_file_range(in.fd, nullptr, fd_, nullptr, kCopyStep, 0);
    if (copied == 0) {
      return {};
    }
    if (copied < 0) {
      if (errno == EINTR) {
        continue;
      }
      if (first && kernel_copy_unavailable(errno)) {
        return copy_through_buffer(in.fd);
      }
      return app::fail(app::AppError::io_errno(errno));
    }
    first = false;
  }
}

app::Status OutputFile::copy_through_buffer(int source_fd) {
  std::vector<char> buffer(kCopyBufferSize);
  while (true) {
    const auto read = ::read(source_fd, buffer.data(), buffer.size());
    if (read == 0) {
      return {};
    }
    if (read < 0) {
      if (errno == EINTR) {
        continue;
      }
      return app::fail(app::AppError::io_errno(errno));
    }
    if (auto written = write_all(fd_, buffer.data(), static_cast<std::size_t>(read)); !written) {
      return written;
    }
  }
}

app::Status OutputFile::resize(std::uint64_t length) {
  const auto offset = static_cast<off_t>(length);
  // ftruncate leaves the write position where it was; without the seek, a write after a cut would
  // land past the new end and leave a gap of zeros.
  if (::ftruncate(fd_, offset) != 0 || ::lseek(fd_, offset, SEEK_SET) < 0) {
    return app::fail(app::AppError::io_errno(errno));
  }
  return {};
}

app::Status OutputFile::close() {
  // The member is cleared before closing, so the destructor cannot close the same number again,
  // and a second call succeeds without doing anything.
  const int fd = std::exchange(fd_, -1);
  if (fd >= 0 && ::close(fd) != 0) {
    return app::fail(app::AppError::io_errno(errno));
  }
  return {};
}

}  // namespace vd::engine::downloader
