#include "platform/white_space.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vd::platform {
namespace {

TEST(WhiteSpace, TrimByTheUnicodeProperty) {
  struct Case {
    std::string_view input;
    std::string_view trimmed;
  };
  constexpr Case kCases[] = {
      {"", ""},
      {" \t\r\n\v\f", ""},
      {"\u00a0\u2003x y\u3000\u2029", "x y"},
      {"\u200bword\u200b", "\u200bword\u200b"},  // zero-width space is not White_Space
      {"\xff  ", "\xff"},                         // a byte that does not decode stays
      {"  \xe2\x80", "\xe2\x80"},                 // a cut-off character stays
      {"\u0085next line", "next line"},
  };
  for (const auto& [input, trimmed] : kCases) {
    EXPECT_EQ(trim_white_space(input), trimmed) << input;
  }
}

TEST(WhiteSpace, SplitDropsEmptyPieces) {
  const auto pieces = split_white_space("\u00a0 a\t\tb\u3000c\n");
  EXPECT_EQ(pieces, (std::vector<std::string_view>{"a", "b", "c"}));
  EXPECT_TRUE(split_white_space(" \u2028 ").empty());
}

}  // namespace
}  // namespace vd::platform
