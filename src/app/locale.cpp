/*
 * Locates the per-user data folder and settles the interface language. Both language lookups read
 * their files through one strict reader, so a missing file and one with other content look the
 * same to them. The preferred language falls back from the saved file to the system locale, while
 * the pending one falls back to the saved file and is used up by being read.
 */
#include "app/locale.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "platform/ascii.h"
#include "platform/folders.h"
#include "platform/read_file.h"
#include "platform/user_locale.h"
#include "platform/unicode.h"
#include "platform/white_space.h"

namespace vd::app {

namespace {

constexpr const char* kDataFolderName = "RizuviDodizEdivededir";
constexpr const char* kLocaleFolderName = "rizuvidodizedivededir";

std::optional<std::filesystem::path> locale_file(const char* name) {
  const auto config = platform::user_config_dir();
  if (!config) {
    return std::nullopt;
  }
  return *config / kLocaleFolderName / name;
}

// "zh" or "en" when the file reads as UTF-8 text holding exactly that, trimmed; none otherwise.
std::optional<std::string> language_in(const std::filesystem::path& path) {
  const auto content = platform::read_whole_file(path);
  if (!content || !platform::is_valid_utf8(*content)) {
    return std::nullopt;
  }
  // Trimming lets a file that ends in a line feed count; "zh-CN" does not, as the whole text must
  // match.
  const auto trimmed = platform::trim_white_space(*content);
  if (trimmed == "zh" || trimmed == "en") {
    return std::string(trimmed);
  }
  return std::nullopt;
}

}  // namespace

std::filesystem::path app_data_dir() {
  return platform::user_data_dir().value_or(std::filesystem::path(".")) / kDataFolderName;
}

Result<std::filesystem::path> ensure_app_data_dir() {
  auto dir = app_data_dir();
  std::error_code error;
  std::filesystem::create_directories(dir.parent_path(), error);
  if (error) {
    return fail(AppError::io(error));
  }
  // Made apart from its parents so that the folder has mode 0700 from the moment it exists. EEXIST
  // is the normal result of every later call.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail(AppError::io_errno(errno));
  }
  return dir;
}

std::optional<std::filesystem::path> ui_locale_path() { return locale_file("ui_locale"); }

std::optional<std::filesystem::path> ui_locale_pending_path() { return locale_file("ui_locale_pending"); }

std::string get_preferred_locale() {
  if (const auto saved = ui_locale_path()) {
    if (auto language = language_in(*saved)) {
      return *language;
    }
  }
  const auto name = platform::user_locale_name();
  // Only the start of the name counts: "zh_TW.UTF-8" gives "zh", while "fr_FR" or no name at all
  // gives "en".
  return name && platform::ascii_istarts_with(*name, "zh") ? "zh" : "en";
}

std::optional<std::string> take_pending_ui_locale() {
  const auto pending_path = ui_locale_pending_path();
  std::error_code error;
  // A failed status call yields a type that counts as not existing, so the error code needs no
  // check of its own.
  if (!pending_path || !std::filesystem::exists(std::filesystem::status(*pending_path, error))) {
    return std::nullopt;
  }
  const auto pending = language_in(*pending_path);
  const auto saved_path = ui_locale_path();
  const auto saved = saved_path ? language_in(*saved_path) : std::nullopt;
  // Comes after the read, since the value would be lost otherwise. A pending file with unusable
  // content is removed too, and the saved language is returned instead.
  std::filesystem::remove(*pending_path, error);
  return pending ? pending : saved;
}

}  // namespace vd::app
