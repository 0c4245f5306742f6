#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/cancel_token.h"

// Where the outside programs are taken from: the tools folder `3rd` beside the executable first, then the search
// path (a program counts as present there when it answers for its version), else the place in the tools folder
// where it would be put. Nothing is created. Every call looks at the tools folder again; what a program answers
// for its version is kept while its file stays the same (kept_answers.h), so after the first question a
// location costs a few file look-ups and starts no process. Any thread may call these; one that has to ask a
// program blocks until it answers or its time limit passes.
//
// A result that is a bare name ("yt-dlp", "ffmpeg", "ffprobe") means "found on the search path". Inside the tools
// folder each tool's own place is `3rd/<name>/<name>`, so a downloaded file and a folder of the same name never
// collide.
namespace vd::engine::tools {

// A Deno executable must be larger than this to count.
inline constexpr std::uintmax_t kMinToolFileSize = 1'000'000;
// A program that has not answered for its version by then counts as not answering.
inline constexpr std::chrono::milliseconds kToolAnswerLimit{15'000};

// `3rd` in the executable's folder (whether or not it exists); without a known executable folder, `3rd` in the
// source folder named by VD_SOURCE_DIR, else the relative `3rd`.
[[nodiscard]] std::filesystem::path tools_dir();

// The first regular file (after following links) of 3rd/<name>/<name> and 3rd/<name>.
[[nodiscard]] std::optional<std::filesystem::path> find_in_tools_dir(const std::string& name);

// True when `program` (a bare name or a path) starts, answers its version flag and exits 0 within `limit`.
// ffmpeg and ffprobe are asked with "-version" (they refuse "--version"); every other program with "--version".
// A trip of `token` kills it and counts as no answer; an answer kept from an earlier question still counts.
[[nodiscard]] bool tool_responds(const std::string& program, const platform::CancelToken& token = {},
                                 std::chrono::milliseconds limit = kToolAnswerLimit);

// What `program` prints for its version, decoded as UTF-8 (ill-formed bytes as U+FFFD) and trimmed; none when it
// does not start, exits non-zero, prints nothing, does not answer within `limit` or `token` trips first.
[[nodiscard]] std::optional<std::string> tool_version(const std::string& program,
                                                      const platform::CancelToken& token = {},
                                                      std::chrono::milliseconds limit = kToolAnswerLimit);

// The search-path question that ytdlp_path() may ask ends when `token` trips.
[[nodiscard]] std::filesystem::path ytdlp_path(const platform::CancelToken& token = {});
[[nodiscard]] std::filesystem::path ffmpeg_path();
[[nodiscard]] std::filesystem::path ffprobe_path();
[[nodiscard]] std::filesystem::path deno_path();

// The folder to hand yt-dlp as its ffmpeg location: the parent of ffmpeg_path() when that is an existing path
// with a folder; none for a bare name (yt-dlp then searches the path itself) or a path that does not exist.
[[nodiscard]] std::optional<std::filesystem::path> ffmpeg_location();

// Whether ffmpeg can be used at all: a located ffmpeg folder, or an ffmpeg on the search path that answers.
[[nodiscard]] bool ffmpeg_usable();

// A regular file larger than kMinToolFileSize.
[[nodiscard]] bool is_valid_deno_executable(const std::filesystem::path& path);

}  // namespace vd::engine::tools
