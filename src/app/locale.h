#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "app/error.h"

namespace vd::app {

// The per-user data folder: RizuviDodizEdivededir under the user data folder, or under "." when there is none.
// Only the path; writers create it with ensure_app_data_dir.
[[nodiscard]] std::filesystem::path app_data_dir();

// Creates the data folder when missing, readable by its owner only (it holds sign-in cookies), and gives it.
[[nodiscard]] Result<std::filesystem::path> ensure_app_data_dir();

// The two one-line language files written outside the application, in rizuvidodizedivededir under the user
// settings folder; none without that folder.
[[nodiscard]] std::optional<std::filesystem::path> ui_locale_path();
[[nodiscard]] std::optional<std::filesystem::path> ui_locale_pending_path();

// "zh" or "en": the saved language file when it holds one, else the user's locale.
[[nodiscard]] std::string get_preferred_locale();

// Once: the pending language file's value, else the saved one; the pending file is deleted when found.
// None when there is no pending file.
[[nodiscard]] std::optional<std::string> take_pending_ui_locale();

}  // namespace vd::app
