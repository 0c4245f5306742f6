#include "platform/folders.h"

#include <pwd.h>
#include <unistd.h>

#include <mutex>
#include <system_error>
#include <vector>

#include <glib.h>

#include "platform/environment.h"

namespace vd::platform {

namespace {

std::mutex override_mutex;
std::filesystem::path override_dir;

std::optional<std::filesystem::path> account_home() {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr || found->pw_dir[0] == '\0') {
    return std::nullopt;
  }
  return std::filesystem::path(found->pw_dir);
}

// An XDG base folder: the variable when it holds an absolute path (relative ones are invalid), else the
// folder below home.
std::optional<std::filesystem::path> xdg_dir(const char* variable, const char* below_home) {
  if (const auto value = env_non_empty(variable); value && std::filesystem::path(*value).is_absolute()) {
    return std::filesystem::path(*value);
  }
  if (const auto home = home_dir()) {
    return *home / below_home;
  }
  return std::nullopt;
}

}  // namespace

bool is_within(const std::filesystem::path& path, const std::filesystem::path& folder) {
  if (folder.empty()) {
    return false;
  }
  const auto inside = path.lexically_normal().lexically_relative(folder.lexically_normal());
  return !inside.empty() && *inside.begin() != "..";
}

std::filesystem::path exe_dir() {
  {
    std::lock_guard lock(override_mutex);
    if (!override_dir.empty()) {
      return override_dir;
    }
  }
  std::error_code error;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || !exe.has_parent_path()) {
    return ".";
  }
  // Run from an AppImage, the executable sits in the image's read-only mount; the image file is the program.
  // Everything started from any AppImage inherits its variables, so they count only when that mount holds us.
  if (const auto image = env_non_empty("APPIMAGE"); image && std::filesystem::path(*image).is_absolute()) {
    if (const auto mount = env_non_empty("APPDIR"); mount && is_within(exe, *mount)) {
      return std::filesystem::path(*image).parent_path();
    }
  }
  return exe.parent_path();
}

void override_exe_dir_for_testing(const std::filesystem::path& dir) {
  std::lock_guard lock(override_mutex);
  override_dir = dir;
}

std::optional<std::filesystem::path> home_dir() {
  if (const auto home = env_non_empty("HOME")) {
    return std::filesystem::path(*home);
  }
  return account_home();
}

std::optional<std::filesystem::path> downloads_dir() {
  if (const char* special = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); special != nullptr && *special) {
    return std::filesystem::path(special);
  }
  if (const auto home = home_dir()) {
    return *home / "Downloads";
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> user_data_dir() { return xdg_dir("XDG_DATA_HOME", ".local/share"); }

std::optional<std::filesystem::path> user_config_dir() { return xdg_dir("XDG_CONFIG_HOME", ".config"); }

std::filesystem::path temp_dir() {
  for (const char* variable : {"TEMP", "TMP", "TMPDIR"}) {
    if (const auto value = env_non_empty(variable)) {
      return std::filesystem::path(*value);
    }
  }
  return "/tmp";
}

}  // namespace vd::platform
