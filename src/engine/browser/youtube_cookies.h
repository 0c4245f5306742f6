#pragma once

#include <filesystem>

namespace vd::engine::browser {

// Whether a cookies file looks like it holds YouTube sign-in or consent cookies: its text, lower-cased in ASCII,
// contains one of their names. False when the file cannot be read.
[[nodiscard]] bool cookie_file_has_youtube_cookies(const std::filesystem::path& file);

}  // namespace vd::engine::browser
