#include "engine/downloader/media_content.h"

#include <array>
#include <fstream>
#include <string>

#include "platform/ascii.h"

namespace vd::engine::downloader {

namespace {

// Enough for a BOM, blanks and an XML prolog before the telling tag.
constexpr std::size_t kInspectedBytes = 1024;
constexpr std::array<std::string_view, 4> kPageStarts = {"<!doctype html", "<html", "<head", "<body"};

std::string_view without_leading_blanks(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) {
    text.remove_prefix(3);
  }
  const auto first = text.find_first_not_of(" \t\r\n");
  return first == std::string_view::npos ? std::string_view{} : text.substr(first);
}

app::Status check_media_start(std::string_view start) {
  if (start.empty()) {
    return app::fail(app::AppError::other("The server sent an empty file"));
  }
  const auto text = platform::ascii_lower(without_leading_blanks(start.substr(0, kInspectedBytes)));
  if (text.starts_with("#extm3u")) {
    return app::fail(app::AppError::other("The server sent an HLS playlist instead of media"));
  }
  if (text.starts_with("<mpd") || (text.starts_with("<?xml") && text.find("<mpd") != std::string::npos)) {
    return app::fail(app::AppError::other("The server sent a DASH manifest instead of media"));
  }
  for (const auto page : kPageStarts) {
    if (text.starts_with(page)) {
      return app::fail(app::AppError::other("The server sent a web page instead of media"));
    }
  }
  return {};
}

}  // namespace

app::Status check_media_content(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    return app::fail(app::AppError::io_text("Cannot read the downloaded file: " + file.string()));
  }
  std::string start(kInspectedBytes, '\0');
  in.read(start.data(), static_cast<std::streamsize>(start.size()));
  if (in.bad()) {
    return app::fail(app::AppError::io_text("Cannot read the downloaded file: " + file.string()));
  }
  start.resize(static_cast<std::size_t>(in.gcount()));
  return check_media_start(start);
}

}  // namespace vd::engine::downloader
