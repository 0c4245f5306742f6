#include "engine/downloader/file_name.h"

#include "platform/ascii.h"

#include <cstdint>
#include <vector>

#include <unicode/utf8.h>

#include "platform/white_space.h"

namespace vd::engine::downloader {

namespace {

constexpr std::size_t kMaxNameBytes = 120;
constexpr std::string_view kReplacedCharacters = "<>:\"/\\|?*";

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

std::vector<NameCharacter> replaced_characters(std::string_view title) {
  std::vector<NameCharacter> characters;
  const auto* bytes = reinterpret_cast<const uint8_t*>(title.data());
  const auto length = static_cast<int32_t>(title.size());
  int32_t offset = 0;
  while (offset < length) {
    UChar32 c = 0;
    U8_NEXT(bytes, offset, length, c);
    if (c < 0) {
      c = 0xFFFD;
    }
    if (is_replaced(c)) {
      c = '_';
    }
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

  std::size_t first = 0;
  while (first < kept && platform::is_white_space(static_cast<char32_t>(characters[first].code_point))) {
    ++first;
  }
  while (kept > first && platform::is_white_space(static_cast<char32_t>(characters[kept - 1].code_point))) {
    --kept;
  }

  std::string name;
  for (std::size_t i = first; i < kept; ++i) {
    name += characters[i].bytes;
  }
  return name.empty() ? std::string("video") : name;
}

std::string media_file_stem(std::string_view title, std::string_view ext) {
  auto stem = sanitize_file_name(title);
  const auto suffix = "." + std::string(ext);
  if (!ext.empty() && stem.size() > suffix.size() &&
      platform::ascii_iequals(std::string_view(stem).substr(stem.size() - suffix.size()), suffix)) {
    stem.resize(stem.size() - suffix.size());
  }
  return stem;
}

}  // namespace vd::engine::downloader
