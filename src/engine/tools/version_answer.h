#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "platform/cancel_token.h"

namespace vd::engine::tools {

// What a program did when asked for its version.
struct VersionAnswer {
  bool responded = false;              // it started and exited 0 within the limit
  std::optional<std::string> version;  // what it printed, when it responded and printed something
  bool operator==(const VersionAnswer&) const = default;
};

// Asks `program` (a bare name or a path) for its version: "-version" for ffmpeg and ffprobe (they refuse
// "--version"), "--version" for every other program. The output is decoded as UTF-8 (ill-formed bytes as U+FFFD)
// and trimmed.
//
// The answer is kept for the rest of the process while the file the program resolves to stays the same (its
// path, device, inode, size, modification and change times; or its absence), so each tool is started once for
// this question, and a tool that is installed, replaced or removed is asked again. Callers asking for one program
// at the same time share one child; each waits for it only until its own token trips. A run that `limit` or a
// token cut short gives no answer and is not kept.
[[nodiscard]] VersionAnswer ask_version(const std::string& program, const platform::CancelToken& token,
                                        std::chrono::milliseconds limit);

}  // namespace vd::engine::tools
