#include "app/json_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>
#include <utility>

#include "app/logging.h"
#include "platform/read_file.h"
#include "platform/rename_file.h"

namespace vd::app {
namespace {

// Closes a descriptor once.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      release();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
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

// Bounds the search for a free name; only a name already taken moves on to the next one.
constexpr int kNameAttempts = 1000;

// Creates a temporary file of this writer's own beside `target`; the name is unique within the process and
// O_EXCL settles a clash with any other, so two writers never write into one file.
Result<std::filesystem::path> create_temporary(const std::filesystem::path& target, Descriptor& fd) {
  static std::atomic<unsigned long long> counter = 0;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::filesystem::path candidate = target;
    candidate += ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter++);
    const int opened = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (opened >= 0) {
      fd = Descriptor(opened);
      return candidate;
    }
    if (errno != EEXIST) return fail(AppError::io_errno(errno));
  }
  return fail(AppError::io_errno(EEXIST));
}

Status write_synced(Descriptor& fd, std::string_view text) {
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
  Descriptor fd(-1);
  const auto created = create_temporary(path, fd);
  if (!created) return fail(created.error());
  const std::filesystem::path& temporary = *created;
  if (auto written = write_synced(fd, text); !written) {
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

void keep_unreadable_file(const std::filesystem::path& path, std::string_view why, std::string_view log_target) {
  std::string outcome;
  for (int number = 0; number < kNameAttempts && outcome.empty(); ++number) {
    std::filesystem::path aside = path;
    aside += number == 0 ? std::string(".bad") : ".bad." + std::to_string(number);
    if (const int failed = platform::rename_without_replacing(path, aside); failed == 0) {
      outcome = aside.string();
    } else if (failed != EEXIST) {
      outcome = "not moved: " + std::system_category().message(failed);
    }
  }
  if (outcome.empty()) outcome = "not moved: no free name";
  log::warn(log_target, "{} could not be read ({}); kept as {}", path.string(), why, outcome);
}

std::optional<std::string> read_stored_file(const std::filesystem::path& path, std::string_view log_target) {
  std::error_code error;
  if (std::filesystem::symlink_status(path, error).type() == std::filesystem::file_type::not_found) {
    return std::nullopt;
  }
  auto bytes = platform::read_whole_file(path);
  if (!bytes) {
    keep_unreadable_file(path, "it cannot be opened", log_target);
  }
  return bytes;
}

}  // namespace vd::app
