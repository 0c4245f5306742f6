#pragma once

#include <expected>
#include <string>
#include <system_error>
#include <vector>

#include "platform/cancel_token.h"
#include "platform/process.h"

namespace vd::engine::media {

// Starts the located ffmpeg with `args` (separate strings, no shell) and waits for it, collecting standard error
// and, when `stdout_mode` is Pipe, standard output. The error is the system's reason the program did not start.
// No time limit applies; when `cancel` trips the child is killed and reports a failed exit.
[[nodiscard]] std::expected<platform::CapturedOutput, std::error_code> run_ffmpeg(
    std::vector<std::string> args, platform::Output stdout_mode, const platform::CancelToken& cancel = {});

// Standard error of a failed run as text for an error message: ill-formed UTF-8 replaced, not trimmed.
[[nodiscard]] std::string error_text(const platform::CapturedOutput& output);

}  // namespace vd::engine::media
