#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "app/error.h"

namespace vd::engine::downloader {

// The files the HTTP downloader keeps beside its output `out` between attempts. Every name is the text of
// `out` with a suffix, so a task's clean-up finds them by the output's stem.
inline constexpr int kHttpChunkCount = 4;

// "{out}.part": the single stream, or the joined chunks.
[[nodiscard]] std::filesystem::path partial_file_path(const std::filesystem::path& path);
// "{out}.part0" .. "{out}.part3": the bytes of one chunk.
[[nodiscard]] std::filesystem::path part_file_path(const std::filesystem::path& out, int index);
// "{out}.native.ytdl": the expected size as bare decimal digits.
[[nodiscard]] std::filesystem::path size_note_path(const std::filesystem::path& out);
// "{out}.native.ytdl.source": the URL and validator the partial files were fetched from.
[[nodiscard]] std::filesystem::path source_note_path(const std::filesystem::path& out);

// The size in the size note, trimmed of white space; none when it is missing or not a number.
[[nodiscard]] std::optional<std::uint64_t> read_size_note(const std::filesystem::path& out);
// Replaces the size note's content with the digits of `size`.
[[nodiscard]] app::Status write_size_note(const std::filesystem::path& out, std::uint64_t size);

// Which version of which resource the partial files hold. The validator is the server's strong ETag, else its
// Last-Modified, else empty.
struct HttpSource {
  std::string url;
  std::string validator;

  bool operator==(const HttpSource&) const = default;
};

[[nodiscard]] std::optional<HttpSource> read_source_note(const std::filesystem::path& out);
[[nodiscard]] app::Status write_source_note(const std::filesystem::path& out, const HttpSource& source);

// Whether any partial file (the temporary file or a part file) exists beside `out`.
[[nodiscard]] bool partial_files_exist(const std::filesystem::path& out);
// Deletes the temporary file and the four part files, ignoring every failure.
void discard_partial_files(const std::filesystem::path& out);
// Deletes the size note and the source note, ignoring every failure.
void discard_notes(const std::filesystem::path& out);

// Moves the finished temporary file to `out` and deletes the notes; returns `out`. A temporary file that is no
// media (empty, a playlist, a web page; see check_media_content, which also takes the server's `content_type`)
// or an `out` that exists already is never moved: the temporary file and the notes are deleted and the call
// fails.
[[nodiscard]] app::Result<std::filesystem::path> finalize_http_download(const std::filesystem::path& temporary,
                                                                        const std::filesystem::path& out,
                                                                        std::string_view content_type);

}  // namespace vd::engine::downloader
