/*
 * Decides by name which entries of a download folder belong to which task, and chooses, finds or
 * deletes files on that basis. Choosing a stem and looking up finished files compare the exact
 * stem, followed by "." or " [". Cleaning up partial files compares a looser key of lower-cased
 * letters and digits. The clean-up goes in steps: the constructor gathers the leaving tasks, spare
 * adds the staying ones, and run lists the folders and deletes, so spare has to come before run.
 * The test hook is global state behind a mutex.
 */
#include "engine/downloader/task_files.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "engine/downloader/file_name.h"
#include "platform/ascii.h"
#include "platform/folders.h"
#include "platform/unicode.h"

namespace vd::engine::downloader {

namespace {

// Counted in UTF-8 bytes, not letters: two Cyrillic letters already reach it. A shorter key would
// begin too many unrelated names.
constexpr std::size_t kShortestKey = 4;
constexpr std::array<std::string_view, 6> kPartialEndings = {".part", ".ytdl", ".temp", ".download", ".frag",
                                                             ".ytdl.source"};
// Lower case and without the dot, the form has_extension compares in.
constexpr std::array<std::string_view, 8> kMediaExtensions = {"webm", "flac", "mp4", "mkv", "mp3", "m4a", "avi", "mov"};
constexpr std::array<std::string_view, 3> kSubtitleExtensions = {"srt", "vtt", "ass"};

std::mutex listed_hook_mutex;
std::function<void(const std::filesystem::path&)> listed_hook;

void run_listed_hook(const std::filesystem::path& folder) {
  std::function<void(const std::filesystem::path&)> hook;
  {
    const std::lock_guard lock(listed_hook_mutex);
    // Copied under the lock but called after its release, so a slow hook blocks nobody and one
    // that installs or removes a hook does not deadlock.
    hook = listed_hook;
  }
  if (hook) {
    hook(folder);
  }
}

bool is_partial_name(const std::string& file_name) {
  const auto lower = platform::to_lower(file_name);
  if (lower == "concat.txt" ||
      std::ranges::any_of(kPartialEndings, [&](std::string_view ending) { return lower.ends_with(ending); })) {
    return true;
  }
  // Numbered chunks: "a.mp4.part12" leaves "12" and matches, while "a.part1.mp4" leaves "1.mp4"
  // and does not.
  const auto part = lower.rfind(".part");
  if (part == std::string::npos) {
    return false;
  }
  const auto digits = std::string_view(lower).substr(part + 5);
  return !digits.empty() && std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; });
}

// A match is at least five bytes long, the dot and "_hls", which taken_stems relies on when it
// cuts both off.
bool is_segment_folder_name(std::string_view name) { return name.starts_with('.') && name.ends_with("_hls"); }

// yt-dlp's "{stem}.f137.mp4": one format of a download that is merged at its end.
bool is_format_file_name(std::string_view name, std::string_view stem) {
  // The caller must have checked that `name` starts with `stem`; substr throws when the stem is
  // longer than the name.
  auto rest = name.substr(stem.size());
  if (!rest.starts_with(".f")) {
    return false;
  }
  rest.remove_prefix(2);
  const auto digits = rest.substr(0, rest.find('.'));
  // A further dot has to follow the digits, so "v.f137" alone does not match; the subtitle
  // "v.fr.srt" fails because "r" is no digit.
  return !digits.empty() && digits.size() < rest.size() &&
         std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; });
}

// A file the task's own unfinished download may have left under its stem: what a resumed run continues.
bool is_own_leftover(const std::string& name, std::string_view stem) {
  return is_partial_name(name) || name.find(".part-Frag") != std::string::npos ||
         (name.starts_with(stem) && is_format_file_name(name, stem));
}

// `base` itself or "{base} (n)".
bool is_numbered_stem(std::string_view stem, std::string_view base) {
  if (stem == base) {
    return true;
  }
  if (!stem.starts_with(base) || !stem.substr(base.size()).starts_with(" (") || !stem.ends_with(')')) {
    return false;
  }
  // Skips " (" in front and drops ")" behind: for "Clip (12)" and base "Clip" this takes 9 - 4 - 3
  // = 2 characters from position 6, "12".
  const auto digits = stem.substr(base.size() + 2, stem.size() - base.size() - 3);
  return !digits.empty() && std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; });
}

// Whether the task's own stem is still free: its own leftovers (and its segment folder) do not count against it.
bool own_stem_is_free(const std::string& stem, std::span<const std::string> folder_names,
                      std::span<const std::string> claimed) {
  // Another task's claim rules the stem out even when the folder holds no file of it yet.
  if (std::ranges::find(claimed, stem) != claimed.end()) {
    return false;
  }
  return std::ranges::none_of(folder_names, [&](const std::string& name) {
    return !is_own_leftover(name, stem) && is_named_from_stem(name, stem);
  });
}

// Every stem beginning with `base` that a folder entry was named from or that a task claimed.
std::unordered_set<std::string_view> taken_stems(std::string_view base, std::span<const std::string> folder_names,
                                                 std::span<const std::string> claimed) {
  // The set holds views into `claimed` and `folder_names`, so both must outlive it.
  std::unordered_set<std::string_view> taken(claimed.begin(), claimed.end());
  for (const std::string_view name : folder_names) {
    if (is_segment_folder_name(name)) {
      taken.insert(name.substr(1, name.size() - 5));
      continue;
    }
    // A name does not show where its stem ends, so every "." or "[" from the end of the base on is
    // tried. With base "Clip", "Clip (1) [1080p].mp4" yields "Clip (1)" and "Clip (1) [1080p]".
    // Stepping back one from "[" drops the space before it, which is_named_from_stem then checks.
    for (auto end = name.find_first_of(".[", base.size()); end != std::string_view::npos;
         end = name.find_first_of(".[", end + 1)) {
      const auto stem = name.substr(0, name[end] == '[' ? end - 1 : end);
      if (stem.starts_with(base) && is_named_from_stem(name, stem)) {
        taken.insert(stem);
      }
    }
  }
  return taken;
}

// The keys of one folder's tasks, each marked with whether every task of that key is leaving.
class FolderKeys {
 public:
  void add(const std::string& stem, bool leaving) {
    auto key = file_name_key(stem);
    if (key.size() < kShortestKey) {
      return;
    }
    // Must come before the key is moved into the map below, which may leave it empty.
    lengths_.insert(key.size());
    // A new key starts with this task's flag and an existing one keeps its own; the "and" below
    // then lets one staying task protect the key for good, whatever order the tasks are added in.
    auto& all_leaving = keys_.try_emplace(std::move(key), leaving).first->second;
    all_leaving = all_leaving && leaving;
  }

  // Whether the longest key that begins `reduced_name` is of leaving tasks only.
  [[nodiscard]] bool leaving_owner(std::string_view reduced_name) const {
    // Lengths run from longest to shortest, so the first hit decides, even when it says no. With
    // keys "episode1" and "episode10", the name "episode10mp4part" is looked up by nine bytes
    // first and never reaches the shorter key.
    for (const auto length : lengths_) {
      if (length > reduced_name.size()) {
        continue;
      }
      if (const auto found = keys_.find(reduced_name.substr(0, length)); found != keys_.end()) {
        return found->second;
      }
    }
    return false;
  }

 private:
  // The transparent comparison lets leaving_owner look up a string_view without building a string
  // for each length.
  std::map<std::string, bool, std::less<>> keys_;
  std::set<std::size_t, std::greater<>> lengths_;
};

void delete_partial_entry(const std::filesystem::path& folder, const std::string& name) {
  const auto path = folder / name;
  std::error_code ignored;
  // Does not follow links, so a link to a directory is not taken for a segment folder and
  // remove_all is not called on it.
  const auto status = std::filesystem::symlink_status(path, ignored);
  if (std::filesystem::is_directory(status)) {
    if (is_segment_folder_name(platform::to_valid_utf8(name))) {
      std::filesystem::remove_all(path, ignored);
    }
  } else if (std::filesystem::is_regular_file(path, ignored) && is_partial_name(platform::to_valid_utf8(name))) {
    // When the entry is a link to a regular file, this removes the link and leaves its target.
    std::filesystem::remove(path, ignored);
  }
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

// Named from `stem` and from none of the longer `other_stems`, which would make it that task's file.
bool is_named_from_own_stem(const std::string& file_name, std::string_view stem,
                            std::span<const std::string> other_stems) {
  // Only longer stems can take the file away; an equal one in `other_stems` does not, so two tasks
  // with the same stem both match it.
  return is_named_from_stem(file_name, stem) && std::ranges::none_of(other_stems, [&](const std::string& other) {
           return other.size() > stem.size() && is_named_from_stem(file_name, other);
         });
}

// Regular files (links followed) directly in the folder, named from `stem` and not from a longer one of
// `other_stems`, whose extension is one of `extensions`; none when the folder cannot be listed.
template <std::size_t N>
std::optional<std::vector<std::filesystem::path>> files_with_extension(
    const std::filesystem::path& folder, std::string_view stem, std::span<const std::string> other_stems,
    const std::array<std::string_view, N>& extensions) {
  std::error_code error;
  std::filesystem::directory_iterator entries(folder, error);
  if (error) {
    return std::nullopt;
  }
  std::vector<std::filesystem::path> files;
  for (const auto& entry : entries) {
    // An entry whose status cannot be read counts as no regular file and is skipped; the listing
    // goes on.
    std::error_code entry_error;
    if (is_named_from_own_stem(entry.path().filename().string(), stem, other_stems) &&
        std::filesystem::is_regular_file(entry.path(), entry_error) && has_extension(entry.path(), extensions)) {
      files.push_back(entry.path());
    }
  }
  return files;
}

}  // namespace

std::string task_file_stem(const records::DownloadTask& task) {
  return task.file_stem ? *task.file_stem : title_file_stem(task.title);
}

bool is_named_from_stem(std::string_view file_name, std::string_view stem) {
  if (stem.empty() || !file_name.starts_with(stem)) {
    return false;
  }
  // What follows the stem decides: "Clip 2.mp4" leaves " 2.mp4" and is not named from "Clip", nor
  // is a file called just "Clip".
  const auto rest = file_name.substr(stem.size());
  return rest.starts_with('.') || rest.starts_with(" [");
}

std::optional<std::filesystem::path> file_of_stem(const std::filesystem::path& file,
                                                  const std::filesystem::path& folder, std::string_view stem) {
  std::error_code error;
  auto normal_file = std::filesystem::absolute(file, error).lexically_normal();
  auto normal_folder = std::filesystem::absolute(folder, error).lexically_normal();
  if (error) {
    return std::nullopt;
  }
  // "/a/b/" keeps an empty last part after normalising and would never equal a file's parent
  // "/a/b"; parent_path removes it.
  if (!normal_folder.has_filename()) {
    normal_folder = normal_folder.parent_path();
  }
  if (normal_file.parent_path() != normal_folder ||
      !is_named_from_stem(platform::to_valid_utf8(normal_file.filename().string()), stem)) {
    return std::nullopt;
  }
  return normal_file;
}

std::vector<std::string> folder_entry_names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  // An error midway ends the loop, and the names read until then are still returned.
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    names.push_back(it->path().filename().string());
  }
  run_listed_hook(folder);
  return names;
}

FolderListedHookForTesting::FolderListedHookForTesting(std::function<void(const std::filesystem::path&)> hook) {
  const std::lock_guard lock(listed_hook_mutex);
  listed_hook = std::move(hook);
}

// Clears the hook rather than restoring an earlier one, so instances should not overlap.
FolderListedHookForTesting::~FolderListedHookForTesting() {
  const std::lock_guard lock(listed_hook_mutex);
  listed_hook = nullptr;
}

std::string choose_file_stem(std::string_view base, const std::optional<std::string>& kept,
                             std::span<const std::string> folder_names, std::span<const std::string> claimed) {
  // A kept stem that no longer fits `base`, for instance after the title changed, is given up for
  // a new one.
  if (kept && is_numbered_stem(*kept, base) && own_stem_is_free(*kept, folder_names, claimed)) {
    return *kept;
  }
  const auto taken = taken_stems(base, folder_names, claimed);
  // Ends because the taken stems are finite and each number gives a new name: with "Clip" and
  // "Clip (1)" taken, the result is "Clip (2)". Here partial files count as well, so
  // "Clip.mp4.part" is enough to take "Clip".
  for (std::size_t number = 0;; ++number) {
    auto stem = number == 0 ? std::string(base) : fmt::format("{} ({})", base, number);
    if (!taken.contains(stem)) {
      return stem;
    }
  }
}

std::string file_name_key(std::string_view name) {
  std::string kept;
  // Goes by code points, not bytes, so letters outside ASCII stay whole: "Episode 1: A-B" becomes
  // "episode1ab".
  for (const char32_t c : platform::code_points(name)) {
    if (platform::is_letter_or_digit(c)) {
      platform::append_utf8(kept, c);
    }
  }
  return platform::to_lower(kept);
}

std::optional<std::filesystem::path> recorded_folder_form(const std::filesystem::path& folder) {
  if (folder.empty()) {
    return std::nullopt;
  }
  std::error_code error;
  auto resolved = std::filesystem::weakly_canonical(std::filesystem::absolute(folder, error), error);
  if (error) {
    return std::nullopt;
  }
  // Drops a trailing separator so that both spellings of a folder compare equal; a bare root has
  // no relative path and stays as it is.
  if (!resolved.has_filename() && resolved.has_relative_path()) {
    resolved = resolved.parent_path();
  }
  return resolved;
}

bool downloaded_into(const records::DownloadTask& task, const std::filesystem::path& folder) {
  return std::ranges::find(task.download_folders, folder) != task.download_folders.end();
}

void record_download_folder(records::DownloadTask& task, const std::filesystem::path& folder) {
  if (!downloaded_into(task, folder)) {
    task.download_folders.push_back(folder);
  }
}

PartialFileCleanup::PartialFileCleanup(std::span<const records::DownloadTask> leaving,
                                       std::filesystem::path download_dir)
    : download_dir_(std::move(download_dir)) {
  for (const auto& task : leaving) {
    leaving_ids_.insert(task.id);
    folders_[task.output_path].leaving.push_back({task_file_stem(task), task.download_folders});
  }
}

void PartialFileCleanup::spare(std::span<const records::DownloadTask> listed) {
  for (const auto& task : listed) {
    // Uses find rather than operator[], so folders without a leaving task are not added and run
    // does not visit them.
    if (const auto folder = folders_.find(task.output_path);
        folder != folders_.end() && !leaving_ids_.contains(task.id)) {
      folder->second.staying.push_back(task_file_stem(task));
    }
  }
}

void PartialFileCleanup::run() const {
  // When the download folder cannot be resolved, only the folders recorded with each task still
  // allow deletion.
  const auto base = recorded_folder_form(download_dir_);
  for (const auto& [folder, stems] : folders_) {
    const auto resolved = recorded_folder_form(folder);
    if (!resolved) {
      continue;
    }
    const bool in_download_dir = base && platform::is_within(*resolved, *base);
    FolderKeys keys;
    bool deletes = false;
    for (const auto& [stem, download_folders] : stems.leaving) {
      const bool ours = in_download_dir || std::ranges::find(download_folders, *resolved) != download_folders.end();
      // A leaving task that may not delete here is still added, as not leaving, so its key
      // protects its files as a staying task's would.
      keys.add(stem, ours);
      deletes = deletes || ours;
    }
    // With nothing to delete, the folder is not even listed.
    if (!deletes) {
      continue;
    }
    for (const auto& stem : stems.staying) {
      keys.add(stem, false);
    }
    for (const auto& name : folder_entry_names(*resolved)) {
      // The name is made valid UTF-8 for the comparison only; deletion gets the raw name, which is
      // the one that exists on disk.
      if (keys.leaving_owner(file_name_key(platform::to_valid_utf8(name)))) {
        delete_partial_entry(*resolved, name);
      }
    }
  }
}

void cleanup_partial_files(const records::DownloadTask& task, const std::filesystem::path& download_dir,
                           std::span<const records::DownloadTask> listed) {
  // Views the caller's task as a span of one; the constructor copies the id, stem and folders it
  // needs.
  PartialFileCleanup cleanup({&task, 1}, download_dir);
  cleanup.spare(listed);
  cleanup.run();
}

std::vector<std::string> other_file_stems(const records::DownloadTask& task,
                                         std::span<const records::DownloadTask> others) {
  std::vector<std::string> stems;
  for (const auto& other : others) {
    if (other.id != task.id && other.output_path == task.output_path) {
      stems.push_back(task_file_stem(other));
    }
  }
  return stems;
}

std::optional<std::filesystem::path> find_newest_media_file(const std::filesystem::path& folder,
                                                           std::string_view stem,
                                                           std::span<const std::string> other_stems) {
  const auto files = files_with_extension(folder, stem, other_stems, kMediaExtensions);
  if (!files) {
    return std::nullopt;
  }
  std::optional<std::filesystem::path> newest;
  std::filesystem::file_time_type newest_time;
  for (const auto& file : *files) {
    std::error_code error;
    const auto time = std::filesystem::last_write_time(file, error);
    // The strict comparison keeps the first listed file on a tie, and a file whose time cannot be
    // read is passed over. `newest_time` means something only once `newest` is set.
    if (!error && (!newest || time > newest_time)) {
      newest = file;
      newest_time = time;
    }
  }
  return newest;
}

std::vector<std::filesystem::path> list_subtitle_files(const std::filesystem::path& folder, std::string_view stem,
                                                       std::span<const std::string> other_stems) {
  // A folder that cannot be listed gives the same empty result as one without subtitles.
  return files_with_extension(folder, stem, other_stems, kSubtitleExtensions)
      .value_or(std::vector<std::filesystem::path>{});
}

}  // namespace vd::engine::downloader
