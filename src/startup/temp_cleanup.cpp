/*
 * Deletes what ffmpeg and tool downloads can leave behind, in two independent steps: first the
 * leftovers directly inside the temporary folder, then the whole download area beside the
 * executable. Deletions report through error codes that are not acted on, so one entry that cannot
 * be removed does not keep the next from being tried.
 */
#include "startup/temp_cleanup.h"

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "app/logging.h"
#include "platform/environment.h"
#include "platform/folders.h"

namespace vd::startup {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kArchivePrefix = "ffmpeg-release";
constexpr std::string_view kArchiveSuffix = ".zip";
constexpr std::string_view kExtractPrefix = "ffmpeg-extract";

// TEMP, or TMP when TEMP is not set or is not text; a value that is set is used as it is, even when empty.
std::optional<fs::path> cleanup_folder() {
  if (auto temp = platform::env_text("TEMP")) {
    return fs::path(*temp);
  }
  if (auto tmp = platform::env_text("TMP")) {
    return fs::path(*tmp);
  }
  return std::nullopt;
}

void clear_ffmpeg_leftovers(const fs::path& folder) {
  std::error_code error;
  // A missing folder also fails this test and ends the step quietly.
  if (!fs::is_directory(folder, error)) {
    return;
  }
  fs::directory_iterator entries(folder, error);
  if (error) {
    return;
  }
  for (const auto& entry : entries) {
    const std::string name = entry.path().filename().string();
    std::error_code ignored;
    // `ffmpeg-release-7.zip` matches and `ffmpeg-release.tar` does not; a folder with a matching
    // name is left alone.
    if (name.starts_with(kArchivePrefix) && name.ends_with(kArchiveSuffix)) {
      if (!entry.is_directory(ignored)) {
        fs::remove(entry.path(), ignored);
      }
    } else if (name.starts_with(kExtractPrefix) && entry.is_directory(ignored) && !entry.is_symlink(ignored)) {
      // `is_directory` follows links, hence the separate link test: a link to a folder stays in
      // place.
      fs::remove_all(entry.path(), ignored);
    }
  }
}

void clear_tool_downloads() {
  const fs::path area = platform::exe_dir() / "3rd" / "_download";
  std::error_code error;
  // Looks at the entry itself instead of a link's target, so a dangling link here is still found
  // and removed.
  if (!fs::exists(fs::symlink_status(area, error))) {
    return;
  }
  fs::remove_all(area, error);
  log::info(log::targets::kRoot, "Removed 3rd/_download temp directory");
}

}  // namespace

void cleanup_temp_files() {
  log::info(log::targets::kRoot, "Cleaning up temporary files on exit...");
  if (const auto folder = cleanup_folder()) {
    clear_ffmpeg_leftovers(*folder);
  }
  clear_tool_downloads();
  log::info(log::targets::kRoot, "Temporary file cleanup complete.");
}

}  // namespace vd::startup
