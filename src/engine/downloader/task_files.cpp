#include "engine/downloader/task_files.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/ascii.h"
#include "platform/unicode.h"

namespace vd::engine::downloader {

namespace {

constexpr std::size_t kShortestKey = 4;
constexpr std::array<std::string_view, 5> kPartialEndings = {".part", ".ytdl", ".temp", ".download", ".frag"};
constexpr std::array<std::string_view, 8> kMediaExtensions = {"webm", "flac", "mp4", "mkv", "mp3", "m4a", "avi", "mov"};
constexpr std::array<std::string_view, 3> kSubtitleExtensions = {"srt", "vtt", "ass"};

bool is_partial_name(const std::string& file_name) {
  const auto lower = platform::to_lower(file_name);
  if (lower == "concat.txt" ||
      std::ranges::any_of(kPartialEndings, [&](std::string_view ending) { return lower.ends_with(ending); })) {
    return true;
  }
  const auto part = lower.rfind(".part");
  if (part == std::string::npos) {
    return false;
  }
  const auto digits = std::string_view(lower).substr(part + 5);
  return !digits.empty() && std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; });
}

bool is_segment_folder_name(const std::string& name) { return name.starts_with('.') && name.ends_with("_hls"); }

// The entry's owner is the task with the longest key that begins its reduced name.
bool owned_by(const std::string& reduced_name, const std::string& key, const std::vector<std::string>& other_keys) {
  if (!reduced_name.starts_with(key)) {
    return false;
  }
  return std::ranges::none_of(other_keys, [&](const std::string& other) {
    return other.size() >= key.size() && reduced_name.starts_with(other);
  });
}

template <std::size_t N>
bool has_extension(const std::filesystem::path& path, const std::array<std::string_view, N>& extensions) {
  const auto extension = path.extension().string();
  if (extension.size() < 2 || !platform::is_valid_utf8(extension)) {
    return false;
  }
  const auto lowered = platform::to_lower(std::string_view(extension).substr(1));
  return std::ranges::find(extensions, lowered) != extensions.end();
}

// Regular files (links followed) directly in the folder whose extension is one of `extensions`; none when the
// folder cannot be listed.
template <std::size_t N>
std::optional<std::vector<std::filesystem::path>> files_with_extension(
    const std::filesystem::path& folder, const std::array<std::string_view, N>& extensions) {
  std::error_code error;
  std::filesystem::directory_iterator entries(folder, error);
  if (error) {
    return std::nullopt;
  }
  std::vector<std::filesystem::path> files;
  for (const auto& entry : entries) {
    std::error_code entry_error;
    if (std::filesystem::is_regular_file(entry.path(), entry_error) && has_extension(entry.path(), extensions)) {
      files.push_back(entry.path());
    }
  }
  return files;
}

}  // namespace

std::string file_name_key(std::string_view name) {
  std::string kept;
  for (const char32_t c : platform::code_points(name)) {
    if (platform::is_letter_or_digit(c)) {
      platform::append_utf8(kept, c);
    }
  }
  return platform::to_lower(kept);
}

void cleanup_partial_files(const records::DownloadTask& task,
                           std::span<const records::DownloadTask> other_unfinished) {
  const auto key = file_name_key(task.title);
  if (key.size() < kShortestKey) {
    return;
  }
  std::vector<std::string> other_keys;
  for (const auto& other : other_unfinished) {
    if (other.id != task.id && other.output_path == task.output_path) {
      other_keys.push_back(file_name_key(other.title));
    }
  }
  std::error_code error;
  for (std::filesystem::directory_iterator it(task.output_path, error), end; !error && it != end;
       it.increment(error)) {
    const auto& entry = *it;
    const auto name = platform::to_valid_utf8(entry.path().filename().string());
    if (!owned_by(file_name_key(name), key, other_keys)) {
      continue;
    }
    std::error_code ignored;
    if (entry.is_directory(ignored) && !entry.is_symlink(ignored)) {
      if (is_segment_folder_name(name)) {
        std::filesystem::remove_all(entry.path(), ignored);
      }
    } else if (entry.is_regular_file(ignored) && is_partial_name(name)) {
      std::filesystem::remove(entry.path(), ignored);
    }
  }
}

std::optional<std::filesystem::path> find_newest_media_file(const std::filesystem::path& folder) {
  const auto files = files_with_extension(folder, kMediaExtensions);
  if (!files) {
    return std::nullopt;
  }
  std::optional<std::filesystem::path> newest;
  std::filesystem::file_time_type newest_time;
  for (const auto& file : *files) {
    std::error_code error;
    const auto time = std::filesystem::last_write_time(file, error);
    if (!error && (!newest || time > newest_time)) {
      newest = file;
      newest_time = time;
    }
  }
  return newest;
}

std::vector<std::filesystem::path> list_subtitle_files(const std::filesystem::path& folder) {
  return files_with_extension(folder, kSubtitleExtensions).value_or(std::vector<std::filesystem::path>{});
}

}  // namespace vd::engine::downloader
