/*
 * Describes the file behind a program name by path, device, inode, size and times, so that
 * KeptAnswers can compare two looks and notice a replacement.
 */
#include "engine/tools/kept_answers.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "platform/process.h"

namespace vd::engine::tools {
namespace {

std::int64_t nanoseconds(const timespec& time) {
  // The cast comes first so the product is 64-bit: 2 s and 5 ns give 2,000,000,005.
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

}  // namespace

std::optional<ProgramFile> program_file(const std::string& program) {
  const auto resolved = platform::resolve_program({.program = program, .args = {}});
  struct stat info {};
  if (!resolved || ::stat(resolved->c_str(), &info) != 0) {
    return std::nullopt;
  }
  std::error_code error;
  const auto absolute = std::filesystem::absolute(*resolved, error);
  // If absolute fails, the path stays as resolve_program gave it.
  return ProgramFile{.path = error ? *resolved : absolute.lexically_normal().string(),
                     .device = info.st_dev,
                     .inode = info.st_ino,
                     .size = info.st_size,
                     .modified_ns = nanoseconds(info.st_mtim),
                     .changed_ns = nanoseconds(info.st_ctim)};
}

}  // namespace vd::engine::tools
