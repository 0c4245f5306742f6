#include "engine/downloader/file_name.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include <unicode/utf8.h>

#include "platform/ascii.h"
#include "platform/white_space.h"

namespace vd::engine::downloader {

namespace {

constexpr std::size_t kMaxNameBytes = 120;
constexpr std::string_view kReplacedCharacters = "<>:\"/\\|?*";
// The extensions a title taken from a link may end in; the file gets its own extension anyway.
constexpr std::array<std::string_view, 10> kLinkExtensions = {"mp4", "webm", "mkv", "mov", "avi", "flac",
                                                               "mp3", "m4a", "m3u8", "mpd"};

// One decoded character with its UTF-8 form after replacement.
struct NameCharacter {
  UChar32 code_point;
  std::string bytes;
};

bool is_replaced(UChar32 c) {
  if (c < 0x20 || c == 0x7F) {
    return true;  // a newline or tab in a file name breaks the ffmpeg lists built from it later
  }
  return c < 0x80 && kReplacedCharacters.find(static_cast<char>(c)) != std::string_view::npos;
}

std::string encode(UChar32 c) {
  // Every code point here is valid (U8_NEXT gives U+FFFD for bad input), so the unsafe append cannot fail.
  char buffer[U8_MAX_LENGTH];
  int32_t length = 0;
  U8_APPEND_UNSAFE(buffer, length, c);
  return std::string(buffer, static_cast<std::size_t>(length));
}

// The marks and embeddings that reorder how a name is shown, so that "\u202Egnp.exe.mp4" would read as another
// name in a file manager.
bool is_bidi_control(UChar32 c) {
  return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E || c == 0x200F || c == 0x061C;
}

// The title's characters without bidi controls; invalid UTF-8 becomes U+FFFD.
std::vector<UChar32> decoded(std::string_view title) {
  std::vector<UChar32> characters;
  const auto* bytes = reinterpret_cast<const uint8_t*>(title.data());
  const auto length = static_cast<int32_t>(title.size());
  int32_t offset = 0;
  while (offset < length) {
    UChar32 c = 0;
    U8_NEXT(bytes, offset, length, c);
    if (!is_bidi_control(c)) {
      characters.push_back(c < 0 ? 0xFFFD : c);
    }
  }
  return characters;
}

bool is_white(UChar32 c) { return platform::is_white_space(static_cast<char32_t>(c)); }

// Trimmed before the replacement, so a title's trailing newline goes instead of becoming "_"; bidi controls are
// gone before the trim, so the blanks they stood beside are trimmed too.
std::vector<NameCharacter> replaced_characters(std::string_view title) {
  const auto code_points = decoded(title);
  std::size_t first = 0;
  std::size_t last = code_points.size();
  while (first < last && is_white(code_points[first])) {
    ++first;
  }
  while (last > first && is_white(code_points[last - 1])) {
    --last;
  }
  std::vector<NameCharacter> characters;
  for (std::size_t i = first; i < last; ++i) {
    const UChar32 c = is_replaced(code_points[i]) ? UChar32{'_'} : code_points[i];
    characters.push_back({c, encode(c)});
  }
  return characters;
}

}  // namespace

std::string sanitize_file_name(std::string_view title) {
  auto characters = replaced_characters(title);

  std::size_t kept = 0;
  std::size_t bytes = 0;
  while (kept < characters.size() && bytes + characters[kept].bytes.size() <= kMaxNameBytes) {
    bytes += characters[kept].bytes.size();
    ++kept;
  }

  // the cut may end inside a run of blanks
  while (kept > 0 && is_white(characters[kept - 1].code_point)) {
    --kept;
  }

  std::string name;
  for (std::size_t i = 0; i < kept; ++i) {
    name += characters[i].bytes;
  }
  return name.empty() ? std::string("video") : name;
}

std::string title_file_stem(std::string_view title) {
  auto stem = sanitize_file_name(title);
  const auto dot = stem.rfind('.');
  if (dot == std::string::npos || dot == 0) {
    return stem;
  }
  const auto extension = std::string_view(stem).substr(dot + 1);
  if (std::ranges::any_of(kLinkExtensions, [&](std::string_view known) {
        return platform::ascii_iequals(extension, known);
      })) {
    stem.resize(dot);
  }
  return stem;
}

}  // namespace vd::engine::downloader
