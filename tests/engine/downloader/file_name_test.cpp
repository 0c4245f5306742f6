/*
 * Checks how a video title becomes a file name: unsuitable characters are replaced or dropped, the
 * length is held to 120 bytes, and an empty result becomes "video". title_file_stem builds on the
 * same cleaning and also removes a known media extension.
 */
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
  // The limit counts bytes: 41 kana are 123 bytes and are cut to 40, while "x" plus 40 is 121 and
  // keeps 39, since byte 120 falls inside a character. Trimming follows the cut too, so 119
  // letters and a blank lose the blank. The NUL case passes its length because a plain literal
  // would end there.
  const std::array<NameCase, 17> cases{{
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
      {"\n\t", "video"},
      {"My Video\n", "My Video"},
      {"\n\n", "video"},
      {"\r\n \x01inside\x02\t", "_inside_"},
      {"bad\xFFutf8", "bad\xEF\xBF\xBDutf8"},
  }};
  for (const auto& [title, expected] : cases) {
    EXPECT_EQ(sanitize_file_name(title), expected) << "title: " << testing::PrintToString(title);
  }
}

TEST(SanitizeFileName, DropsBidiControlsAndKeepsOtherControlsReplaced) {
  // Direction marks vanish without an underscore, unlike other controls, and before trimming, so
  // the blank in "Title " goes as well.
  const std::array<NameCase, 8> cases{{
      {"\u202Egnp.exe.mp4", "gnp.exe.mp4"},
      {"a\u202Ab\u202Bc\u202Cd\u202De", "abcde"},
      {"\u2066x\u2067y\u2068z\u2069", "xyz"},
      {"left\u200Eright\u200Farabic\u061Cmark", "leftrightarabicmark"},
      {"Title \u202E", "Title"},  // the blank it stood beside is trimmed too
      {"\u202E\u2066\u200F", "video"},
      {"tab\tand\u202Eflip", "tab_andflip"},
      {"\u200Bzero width stays", "\u200Bzero width stays"},
  }};
  for (const auto& [title, expected] : cases) {
    EXPECT_EQ(sanitize_file_name(title), expected) << "title: " << testing::PrintToString(title);
  }
  EXPECT_EQ(title_file_stem("clip\u202E.mp4"), "clip");
}

TEST(TitleFileStem, DropsTheExtensionTheFileWillGetAnyway) {
  // Just one extension goes, in any case, and only a known one. ".mp4" stays whole because nothing
  // would be left.
  const std::array<NameCase, 7> cases{{
      {"clip.mp4", "clip"},
      {"CLIP.WebM", "CLIP"},
      {"index.m3u8", "index"},
      {"notes.txt", "notes.txt"},
      {"clip.mp4.mp4", "clip.mp4"},
      {".mp4", ".mp4"},
      {"My: Video", "My_ Video"},
  }};
  for (const auto& [title, expected] : cases) {
    EXPECT_EQ(title_file_stem(title), expected) << "title: " << title;
  }
}

TEST(SanitizeFileName, NeverExceeds120BytesNorSplitsACharacter) {
  // Pieces of 1, 2, 3 and 4 bytes; the counts run from below the limit (25 × 4 = 100) to above it
  // (125 × 1).
  const std::array<std::string, 4> pieces{"a", "\xC3\xA9", "\xE3\x81\x82", "\xF0\x9F\x98\x80"};
  for (const auto& piece : pieces) {
    for (int count = 25; count <= 125; ++count) {
      const auto name = sanitize_file_name(repeat(piece, count));
      EXPECT_LE(name.size(), 120u);
      EXPECT_EQ(name.size() % piece.size(), 0u) << "piece of " << piece.size() << " bytes, count " << count;
      // Less than one character may be lost: for 41 three-byte pieces, 120 + 3 must exceed 120.
      EXPECT_GT(name.size() + piece.size(), std::min<std::size_t>(120, piece.size() * count));
    }
  }
}

}  // namespace
}  // namespace vd::engine::downloader
