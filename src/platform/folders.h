#pragma once

#include <filesystem>
#include <optional>

namespace vd::platform {

// Folder of the running executable (parent of /proc/self/exe), or "." when that cannot be had; run from an AppImage
// ($APPIMAGE, whose mount $APPDIR holds the executable), the image file's folder. config.json, tasks.json, logs/ and 3rd/ live here: the application is a
// portable folder.
[[nodiscard]] std::filesystem::path exe_dir();

// Tests point exe_dir() at a temporary folder; an empty path restores the real one.
void override_exe_dir_for_testing(const std::filesystem::path& dir);

// $HOME, else the home folder of the user's account entry; none when neither names a folder.
[[nodiscard]] std::optional<std::filesystem::path> home_dir();

// The user's download folder from the desktop's user folders, else $HOME/Downloads.
[[nodiscard]] std::optional<std::filesystem::path> downloads_dir();

// Per-user data: $XDG_DATA_HOME when it is an absolute path, else ~/.local/share.
[[nodiscard]] std::optional<std::filesystem::path> user_data_dir();

// Per-user settings: $XDG_CONFIG_HOME when it is an absolute path, else ~/.config.
[[nodiscard]] std::optional<std::filesystem::path> user_config_dir();

// Whether `path` is `folder` or lies below it, both compared lexically with "." and ".." resolved; an empty
// folder holds nothing.
[[nodiscard]] bool is_within(const std::filesystem::path& path, const std::filesystem::path& folder);

// The system temporary folder: TEMP, TMP, TMPDIR (the first that is set and not empty), else /tmp.
[[nodiscard]] std::filesystem::path temp_dir();

}  // namespace vd::platform
