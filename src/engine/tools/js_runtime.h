#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "app/error.h"
#include "platform/cancel_token.h"

namespace vd::engine::tools {

// A usable Deno: the tools folder's copy, else "deno" when the search path has one that answers, else the latest
// release unpacked into 3rd/deno (its archive checked against the published SHA-256 first). One installation
// runs at a time: a call made meanwhile takes its result, waiting only until its own token trips.
[[nodiscard]] app::Result<std::filesystem::path> ensure_deno(const platform::CancelToken& token = {});

// The value for yt-dlp's --js-runtimes: "deno:<path>", else "node" when Node answers, else none. Never fails;
// what went wrong is logged. A trip of `token` stops the download and the questions, and gives none.
[[nodiscard]] std::optional<std::string> youtube_js_runtime(const platform::CancelToken& token = {});

}  // namespace vd::engine::tools
