#pragma once

// The files a task leaves in its folder: partial data while it runs, its media and subtitles when it ends.

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "records/download_task.h"

namespace vd::engine::downloader {

// The stem that names the task's files: the one it was given when its download started, else the stem made from
// its title.
[[nodiscard]] std::string task_file_stem(const records::DownloadTask& task);

// Whether a file name was made from `stem`: the stem followed by "." (the media, its subtitles and partial files)
// or by " [" (the quality label of a YouTube download).
[[nodiscard]] bool is_named_from_stem(std::string_view file_name, std::string_view stem);

// `file` absolute, with "." and ".." resolved, when it is one the task may have written: named from `stem` and
// lying directly in `folder` (compared in the same form); none otherwise. A file yt-dlp reports is trusted only
// then.
[[nodiscard]] std::optional<std::filesystem::path> file_of_stem(const std::filesystem::path& file,
                                                                const std::filesystem::path& folder,
                                                                std::string_view stem);

// The names of the entries directly in `folder`; none when it cannot be listed.
[[nodiscard]] std::vector<std::string> folder_entry_names(const std::filesystem::path& folder);

// Tests only: while one lives, `hook` runs at the end of each folder_entry_names, on the listing thread with the
// folder listed, as if the listing were slow there.
class FolderListedHookForTesting {
 public:
  explicit FolderListedHookForTesting(std::function<void(const std::filesystem::path&)> hook);
  ~FolderListedHookForTesting();
  FolderListedHookForTesting(const FolderListedHookForTesting&) = delete;
  FolderListedHookForTesting& operator=(const FolderListedHookForTesting&) = delete;
};

// The first free stem of `base`, "{base} (1)", "{base} (2)", ...: one that no other unfinished task in the folder
// has `claimed` and that names no entry of `folder_names`. The task's own `kept` stem stays when it is one of
// these and still free, its own partial files and segment folder not counting against it, so a resumed download
// continues under its name.
[[nodiscard]] std::string choose_file_stem(std::string_view base, const std::optional<std::string>& kept,
                                           std::span<const std::string> folder_names,
                                           std::span<const std::string> claimed);

// `folder` in the form a task's download folders are recorded and compared in: absolute, with symbolic links and
// ".." resolved as far as it exists; none when that fails.
[[nodiscard]] std::optional<std::filesystem::path> recorded_folder_form(const std::filesystem::path& folder);

// Whether `folder` (in the recorded form) is one this installation downloaded `task` into.
[[nodiscard]] bool downloaded_into(const records::DownloadTask& task, const std::filesystem::path& folder);

// Records `folder` (in the recorded form) among the folders this installation downloaded `task` into, once.
void record_download_folder(records::DownloadTask& task, const std::filesystem::path& folder);

// The partial-file clean-up of tasks whose unfinished downloads leave their folders: partial files (".part",
// ".ytdl", ".temp", ".download", ".frag", the resume note ".ytdl.source", numbered ".partN" chunks, "concat.txt") and
// our own segment folder ".{stem}_hls". An entry belongs to the task whose key (its file stem reduced to letters and
// digits, lower-cased, as the entry's name is) is the longest that begins the entry's reduced name, so the files of
// "Episode 10" are never those of "Episode 1"; it goes only when every task of that key is leaving ("A-B video" and
// "A B video" share one and keep each other's files). Stems with fewer than four bytes of letters and digits delete
// nothing. A leaving task's files go only where this installation may delete them: in `download_dir` (the
// configured download folder) or in a folder it downloaded that task into, both in the recorded form, so no link
// leads out of them; an imported task that never ran here deletes nothing, and its files stay as a staying task's
// would. Prepared from the records alone; run() lists each folder once and deletes only names of that listing.
class PartialFileCleanup {
 public:
  PartialFileCleanup(std::span<const records::DownloadTask> leaving, std::filesystem::path download_dir);

  // The tasks of `listed` (every task still listed, whatever its status; leaving ones are skipped by id) keep
  // their files in the leaving tasks' folders. Reads no file, so it may be called under the list lock.
  void spare(std::span<const records::DownloadTask> listed);

  // Deletes, ignoring failures; call it with no lock held.
  void run() const;

 private:
  struct Leaving {
    std::string stem;
    std::vector<std::filesystem::path> download_folders;
  };
  struct FolderStems {
    std::vector<Leaving> leaving;
    std::vector<std::string> staying;
  };
  std::map<std::filesystem::path, FolderStems> folders_;
  std::unordered_set<std::string> leaving_ids_;
  std::filesystem::path download_dir_;
};

// The clean-up of `task` alone, sparing the files of `listed` (its own record among them is skipped).
void cleanup_partial_files(const records::DownloadTask& task, const std::filesystem::path& download_dir,
                           std::span<const records::DownloadTask> listed = {});

// The name reduced to its letters and digits, lower-cased: the key that compares a task's files.
[[nodiscard]] std::string file_name_key(std::string_view name);

// The file stems of `others` (all but `task` itself) that share `task`'s folder.
[[nodiscard]] std::vector<std::string> other_file_stems(const records::DownloadTask& task,
                                                        std::span<const records::DownloadTask> others);

// The newest media file directly in `folder` whose name was made from `stem` (links followed, folders never);
// the first listed wins a tie. A name made from a longer stem of `other_stems` belongs to that task:
// "Episode 1.5.mp4" is not a file of "Episode 1".
[[nodiscard]] std::optional<std::filesystem::path> find_newest_media_file(
    const std::filesystem::path& folder, std::string_view stem, std::span<const std::string> other_stems = {});

// The subtitle files directly in `folder` whose names were made from `stem`, in listing order; `other_stems` as
// above.
[[nodiscard]] std::vector<std::filesystem::path> list_subtitle_files(const std::filesystem::path& folder,
                                                                     std::string_view stem,
                                                                     std::span<const std::string> other_stems = {});

}  // namespace vd::engine::downloader
