/*
 * Tells media from the things servers send in its place, judging by the start of a finished file
 * and the content type. The text is lower-cased and stripped of a byte order mark and blanks, then
 * tested for a playlist, a manifest and a web page. The manifest test has to come before the page
 * test, because a manifest is markup too and would pass for a page when declared as HTML.
 */
#include "engine/downloader/media_content.h"

#include <array>
#include <fstream>
#include <string>

#include "platform/ascii.h"

namespace vd::engine::downloader {

namespace {

// Error pages name their tags early; a KiB also covers a BOM, blanks and an XML prolog before them.
constexpr std::size_t kInspectedBytes = 1024;
// Entries must be lower case, as they are compared with lowered text. They have no closing
// bracket, so tags with attributes such as "<html lang" match too.
constexpr std::array<std::string_view, 6> kPageTags = {"<html", "<head", "<body", "<meta", "<title", "<!doctype html"};
constexpr std::array<std::string_view, 2> kPageTypes = {"text/html", "application/xhtml+xml"};

std::string_view without_leading_blanks(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  return first == std::string_view::npos ? std::string_view{} : text.substr(first);
}

// What follows the XML declarations and comments at the start of markup; empty when they run past the text.
std::string_view after_prolog(std::string_view text) {
  while (true) {
    text = without_leading_blanks(text);
    std::string_view close;
    if (text.starts_with("<?")) {
      close = "?>";
    } else if (text.starts_with("<!--")) {
      close = "-->";
    } else {
      return text;
    }
    // The search starts behind the first two characters, so the question mark of an opening "<?"
    // cannot serve as part of its own "?>".
    const auto end = text.find(close, 2);
    if (end == std::string_view::npos) {
      return {};
    }
    text.remove_prefix(end + close.size());
  }
}

bool declares_web_page(std::string_view content_type) {
  // "text/html; charset=utf-8" is cut to "text/html"; without a semicolon find() gives npos and
  // substr keeps the whole text.
  const auto media_type = without_leading_blanks(content_type.substr(0, content_type.find(';')));
  for (const auto type : kPageTypes) {
    // Only blanks may follow the type, so "text/htmlx" does not match.
    if (platform::ascii_istarts_with(media_type, type) &&
        without_leading_blanks(media_type.substr(type.size())).empty()) {
      return true;
    }
  }
  return false;
}

bool is_web_page(std::string_view text, bool declared) {
  if (!text.starts_with('<')) {
    return false;
  }
  const auto markup = after_prolog(text);
  // An empty rest means the prolog ran past the inspected text; it remains a candidate, while
  // plain text behind a comment does not.
  if (!markup.empty() && !markup.starts_with('<')) {
    return false;
  }
  // The declared type lowers the bar: "<div>" alone is a page when the server calls it HTML, but
  // otherwise one of the known tags must appear.
  if (declared) {
    return true;
  }
  for (const auto tag : kPageTags) {
    if (text.find(tag) != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

app::Status check_media_start(std::string_view start, std::string_view content_type) {
  if (start.empty()) {
    return app::fail(app::AppError::other("The server sent an empty file"));
  }
  const auto lowered = platform::ascii_lower(start.substr(0, kInspectedBytes));
  std::string_view text = lowered;
  if (text.starts_with("\xEF\xBB\xBF")) {
    text.remove_prefix(3);
  }
  text = without_leading_blanks(text);
  if (text.starts_with("#extm3u")) {
    return app::fail(app::AppError::other("The server sent an HLS playlist instead of media"));
  }
  // The second test finds a manifest whose root comes later, for example behind a doctype, which
  // after_prolog does not skip.
  if (after_prolog(text).starts_with("<mpd") ||
      (text.starts_with("<?xml") && text.find("<mpd") != std::string_view::npos)) {
    return app::fail(app::AppError::other("The server sent a DASH manifest instead of media"));
  }
  if (is_web_page(text, declares_web_page(content_type))) {
    return app::fail(app::AppError::other("The server sent a web page instead of media"));
  }
  return {};
}

}  // namespace

app::Status check_media_content(const std::filesystem::path& file, std::string_view content_type) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    return app::fail(app::AppError::io_text("Cannot read the downloaded file: " + file.string()));
  }
  std::string start(kInspectedBytes, '\0');
  in.read(start.data(), static_cast<std::streamsize>(start.size()));
  // A file shorter than the buffer sets the end and fail bits, which is normal here; only the bad
  // bit means a read error.
  if (in.bad()) {
    return app::fail(app::AppError::io_text("Cannot read the downloaded file: " + file.string()));
  }
  // Cuts the unused zero padding; an empty file leaves an empty string, which check_media_start
  // refuses.
  start.resize(static_cast<std::size_t>(in.gcount()));
  return check_media_start(start, content_type);
}

}  // namespace vd::engine::downloader
