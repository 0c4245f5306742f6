/*
 * Pins down lower-casing, UTF-8 repair, character classes and encoding with inputs and exact
 * results. Ill-formed bytes and code points that cannot be encoded are expected to turn into
 * U+FFFD.
 */
#include "platform/unicode.h"

#include <array>
#include <string_view>

#include <gtest/gtest.h>

namespace vd::platform {
namespace {

struct TextCase {
  std::string_view input;
  std::string_view expected;
};

TEST(Unicode, LowerCasingFollowsTheFullUnicodeRules) {
  // The last sigma must become ς because it ends the word, so a mapping that looks at one
  // character at a time would fail here.
  static constexpr std::array<TextCase, 7> cases{{
      {"HTTPS://WWW.Example.COM/Path?Q=A", "https://www.example.com/path?q=a"},
      {"ÀÉÎÕÜ", "àéîõü"},
      {"İstanbul", "i\u0307stanbul"},  // one character becomes two
      {"\u1E9E", "ß"},
      {"ΟΔΟΣ", "οδος"},
      {"ＹＯＵＴＵＢＥ", "ｙｏｕｔｕｂｅ"},
      {"", ""},
  }};
  for (const auto& c : cases) {
    EXPECT_EQ(to_lower(c.input), c.expected) << c.input;
  }
}

TEST(Unicode, IllFormedBytesBecomeReplacementCharacters) {
  // A character cut off after two bytes gives one replacement, while the two bytes of the overlong
  // form give one each. The literal is split before `b` because a hex escape would otherwise take
  // it in as another digit.
  static constexpr std::array<TextCase, 5> cases{{
      {"plain", "plain"},
      {"a\xff" "b", "a\uFFFDb"},
      {"cut \xe4\xb8", "cut \uFFFD"},
      {"\xc0\xaf", "\uFFFD\uFFFD"},  // overlong form
      {"中文", "中文"},
  }};
  for (const auto& c : cases) {
    EXPECT_EQ(to_valid_utf8(c.input), c.expected) << c.input;
    EXPECT_EQ(is_valid_utf8(c.input), c.input == c.expected) << c.input;
  }
  EXPECT_EQ(code_points("a\xff中"), (std::u32string{U'a', 0xFFFD, U'中'}));
}

TEST(Unicode, LetterAndDigitClasses) {
  struct Case {
    char32_t c;
    bool letter;
    bool digit;
  };
  static constexpr std::array<Case, 8> cases{{
      {U'a', true, false},
      {U'中', true, false},
      {U'é', true, false},
      {U'7', false, true},
      {U'\u0663', false, true},  // Arabic-Indic three
      {U'\u00B2', false, false},  // superscript two is a number but not a decimal digit
      {U'_', false, false},
      {U' ', false, false},
  }};
  for (const auto& c : cases) {
    EXPECT_EQ(is_letter(c.c), c.letter) << static_cast<uint32_t>(c.c);
    EXPECT_EQ(is_digit(c.c), c.digit) << static_cast<uint32_t>(c.c);
    EXPECT_EQ(is_letter_or_digit(c.c), c.letter || c.digit) << static_cast<uint32_t>(c.c);
  }
}

TEST(Unicode, AppendUtf8EncodesEveryPlane) {
  std::string out;
  // These need one, two, three and four bytes; the last is a lone surrogate, which has no UTF-8
  // form.
  for (const char32_t c : {U'a', U'é', U'中', U'\U0001F600', char32_t{0xD800}}) {
    append_utf8(out, c);
  }
  EXPECT_EQ(out, "aé中\U0001F600\uFFFD");
}

}  // namespace
}  // namespace vd::platform
