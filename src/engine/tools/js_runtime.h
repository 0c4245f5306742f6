#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "app/error.h"

namespace vd::engine::tools {

// A usable Deno: the tools folder's copy, else "deno" when the search path has one that answers, else the latest
// release unpacked into 3rd/deno (its archive checked against the published SHA-256 first). Concurrent calls
// wait for one another, so one installation runs at a time.
[[nodiscard]] app::Result<std::filesystem::path> ensure_deno();

// The value for yt-dlp's --js-runtimes: "deno:<path>", else "node" when Node answers, else none. Never fails;
// what went wrong is logged.
[[nodiscard]] std::optional<std::string> youtube_js_runtime();

}  // namespace vd::engine::tools
