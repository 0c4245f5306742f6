/*
 * Keeps the files that let an interrupted download continue, and moves a finished one into place.
 * Partial bytes are described by two notes, one with the expected size and one with the URL and
 * validator; a note that cannot be read or parsed counts as absent, not as an error. Partial data
 * and notes are deleted by separate calls, so a caller can drop one and keep the other.
 * finalize_http_download comes last in the sequence: it checks the content, renames the file and
 * then removes the notes.
 */
#include "engine/downloader/http_partial_files.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "engine/downloader/media_content.h"
#include "engine/downloader/output_file.h"
#include "platform/rename_file.h"
#include "platform/unicode.h"

namespace vd::engine::downloader {

namespace {

// The suffix goes behind the whole name, extension included: "clip.mp4" with ".part" gives
// "clip.mp4.part", where replace_extension would lose the "mp4".
std::filesystem::path with_suffix(const std::filesystem::path& path, std::string_view suffix) {
  auto text = path.native();
  text += suffix;
  return text;
}

// An empty file gives an empty string, not none; the note readers then turn it down when they
// parse it.
std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return std::nullopt;
  }
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) {
    return std::nullopt;
  }
  return std::move(content).str();
}

app::Status replace_file_content(const std::filesystem::path& path, std::string_view content) {
  auto file = OutputFile::open(path, OutputFile::Mode::Truncate);
  if (!file) {
    return app::fail(file.error());
  }
  if (auto written = file->write(content); !written) {
    return written;
  }
  // The status of close() is passed on, so a failure that shows only there still fails the call.
  return file->close();
}

std::string_view trim_white_space(std::string_view text) {
  constexpr std::string_view kWhiteSpace = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(kWhiteSpace);
  // Text of nothing but white space has to leave here, because substr throws when it starts at
  // npos.
  if (first == std::string_view::npos) {
    return {};
  }
  return text.substr(first, text.find_last_not_of(kWhiteSpace) - first + 1);
}

}  // namespace

std::filesystem::path partial_file_path(const std::filesystem::path& path) { return with_suffix(path, ".part"); }

std::filesystem::path part_file_path(const std::filesystem::path& out, int index) {
  return with_suffix(out, fmt::format(".part{}", index));
}

std::filesystem::path size_note_path(const std::filesystem::path& out) { return with_suffix(out, ".native.ytdl"); }

std::filesystem::path source_note_path(const std::filesystem::path& out) {
  return with_suffix(out, ".native.ytdl.source");
}

std::optional<std::uint64_t> read_size_note(const std::filesystem::path& out) {
  const auto content = read_whole_file(size_note_path(out));
  if (!content) {
    return std::nullopt;
  }
  auto digits = trim_white_space(*content);
  // from_chars accepts no plus sign, so one is dropped first: "+42" reads as 42, while "++42" is
  // refused.
  if (digits.starts_with('+')) {
    digits.remove_prefix(1);
  }
  std::uint64_t size = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), size);
  // The comparison with the end refuses trailing text: "12 MB" parses as 12 but stops at the
  // blank. A number beyond 64 bits sets `error`. A note of "0" is valid and gives 0, not none.
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return size;
}

app::Status write_size_note(const std::filesystem::path& out, std::uint64_t size) {
  return replace_file_content(size_note_path(out), std::to_string(size));
}

std::optional<HttpSource> read_source_note(const std::filesystem::path& out) {
  const auto content = read_whole_file(source_note_path(out));
  if (!content) {
    return std::nullopt;
  }
  // With exceptions turned off, broken JSON becomes a discarded value, for which is_object() is
  // false. Each contains() must stay ahead of its operator[], which may not be used on a const
  // object with a missing key.
  const auto json = nlohmann::json::parse(*content, nullptr, false);
  if (!json.is_object() || !json.contains("url") || !json["url"].is_string() || !json.contains("validator") ||
      !json["validator"].is_string()) {
    return std::nullopt;
  }
  return HttpSource{json["url"].get<std::string>(), json["validator"].get<std::string>()};
}

app::Status write_source_note(const std::filesystem::path& out, const HttpSource& source) {
  const nlohmann::json json = {{"url", source.url}, {"validator", source.validator}};
  // Bytes that are not valid UTF-8 are written as U+FFFD; the default handler would throw on them
  // instead.
  return replace_file_content(source_note_path(out), json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

bool partial_files_exist(const std::filesystem::path& out) {
  std::error_code ignored;
  if (std::filesystem::exists(partial_file_path(out), ignored)) {
    return true;
  }
  for (int index = 0; index < kHttpChunkCount; ++index) {
    if (std::filesystem::exists(part_file_path(out, index), ignored)) {
      return true;
    }
  }
  return false;
}

void discard_partial_files(const std::filesystem::path& out) {
  std::error_code ignored;
  std::filesystem::remove(partial_file_path(out), ignored);
  for (int index = 0; index < kHttpChunkCount; ++index) {
    std::filesystem::remove(part_file_path(out, index), ignored);
  }
}

}  // namespace vd::engine::downloader

namespace vd::engine::downloader {

void discard_notes(const std::filesystem::path& out) {
  std::error_code ignored;
  std::filesystem::remove(size_note_path(out), ignored);
  std::filesystem::remove(source_note_path(out), ignored);
}

app::Result<std::filesystem::path> finalize_http_download(const std::filesystem::path& temporary,
                                                          const std::filesystem::path& out,
                                                          std::string_view content_type) {
  auto discard = [&] {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    discard_notes(out);
  };
  // The check runs before the rename, so refused content never appears under the output's name.
  if (auto media = check_media_content(temporary, content_type); !media) {
    discard();
    return app::fail(media.error());
  }
  // Another download or the user may have put a file under this name meanwhile; it is never replaced.
  if (const int failed = platform::rename_without_replacing(temporary, out); failed == EEXIST) {
    discard();
    return app::fail(app::AppError::other(
        fmt::format("A file named \"{}\" appeared in the download folder; it is left as it is",
                    platform::to_valid_utf8(out.filename().string()))));
  } else if (failed != 0) {
    // Any other rename error leaves the temporary file and the notes in place, so a later call
    // still finds the finished bytes.
    return app::fail(app::AppError::io_errno(failed));
  }
  // The notes go only once the rename has succeeded; removed earlier, a failed rename would leave
  // partial data without its size and source.
  discard_notes(out);
  return out;
}

}  // namespace vd::engine::downloader
