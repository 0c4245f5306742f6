#include "engine/downloader/file_name.h"

#include <array>
#include <string>

#include <gtest/gtest.h>

namespace vd::engine::downloader {
namespace {

std::string repeat(std::string_view piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) {
    text += piece;
  }
  return text;
}

struct NameCase {
  std::string title;
  std::string expected;
};

TEST(SanitizeFileName, ReplacesTrimsCutsAndFallsBack) {
  const std::string kana = "\xE3\x81\x82";  // one three-byte character
  const std::array<NameCase, 14> cases{{
      {"a/b:c?", "a_b_c_"},
      {R"(<>:"/\|?*)", "_________"},
      {"   ", "video"},
      {"", "video"},
      {repeat(kana, 41), repeat(kana, 40)},
      {"x" + repeat(kana, 40), "x" + repeat(kana, 39)},
      {repeat("a", 119) + " " + "b", repeat("a", 119)},
      {"  Title  ", "Title"},
      {"\xE3\x80\x80Wide\xC2\xA0", "Wide"},  // ideographic space and no-break space are white space
      {"line\nbreak\ttab\rret", "line_break_tab_ret"},
      {std::string("nul\0end", 7), "nul_end"},
      {"del\x7F" "end", "del_end"},
      {"\n\t", "__"},  // replaced controls are no longer white space
      {"bad\xFFutf8", "bad\xEF\xBF\xBDutf8"},
  }};
  for (const auto& [title, expected] : cases) {
    EXPECT_EQ(sanitize_file_name(title), expected) << "title: " << testing::PrintToString(title);
  }
}

TEST(MediaFileStem, DropsTheExtensionTheFileWillGetAnyway) {
  EXPECT_EQ(media_file_stem("clip.mp4", "mp4"), "clip");
  EXPECT_EQ(media_file_stem("CLIP.MP4", "mp4"), "CLIP");
  EXPECT_EQ(media_file_stem("clip.webm", "mp4"), "clip.webm");
  EXPECT_EQ(media_file_stem(".mp4", "mp4"), ".mp4");
  EXPECT_EQ(media_file_stem("My: Video", "mp4"), "My_ Video");
}

TEST(SanitizeFileName, NeverExceeds120BytesNorSplitsACharacter) {
  const std::array<std::string, 4> pieces{"a", "\xC3\xA9", "\xE3\x81\x82", "\xF0\x9F\x98\x80"};
  for (const auto& piece : pieces) {
    for (int count = 25; count <= 125; ++count) {
      const auto name = sanitize_file_name(repeat(piece, count));
      EXPECT_LE(name.size(), 120u);
      EXPECT_EQ(name.size() % piece.size(), 0u) << "piece of " << piece.size() << " bytes, count " << count;
      EXPECT_GT(name.size() + piece.size(), std::min<std::size_t>(120, piece.size() * count));
    }
  }
}

}  // namespace
}  // namespace vd::engine::downloader
