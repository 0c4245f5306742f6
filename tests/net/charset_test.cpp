#include "net/charset.h"

#include <array>
#include <optional>
#include <string_view>

#include <gtest/gtest.h>

namespace vd::net {
namespace {

TEST(Charset, LabelsMapAsBrowsersMapThem) {
  struct Case {
    std::string_view label;
    std::optional<Encoding> expected;
  };
  static constexpr std::array kCases = std::to_array<Case>({
      {"utf-8", Encoding::Utf8},
      {"UTF8", Encoding::Utf8},
      {" \tShift_JIS\r\n", Encoding::ShiftJis},
      {"gb2312", Encoding::Gbk},
      {"GBK", Encoding::Gbk},
      {"latin1", Encoding::Windows1252},
      {"ascii", Encoding::Windows1252},
      {"iso-8859-1", Encoding::Windows1252},
      {"utf-16", Encoding::Utf16Le},
      {"iso-2022-kr", Encoding::Replacement},
      {"koi8_r", Encoding::Koi8R},
      {"utf-7", std::nullopt},
      {"", std::nullopt},
      {"shift jis", std::nullopt},
  });
  for (const auto& c : kCases) {
    EXPECT_EQ(encoding_for_label(c.label), c.expected) << "label: [" << c.label << "]";
  }
}

TEST(Charset, CharsetParameterOfContentType) {
  struct Case {
    std::string_view content_type;
    std::optional<std::string_view> expected;
  };
  static constexpr std::array kCases = std::to_array<Case>({
      {"text/html; charset=gb2312", "gb2312"},
      {"text/html;charset=\"Shift_JIS\"", "Shift_JIS"},
      {"text/html; q=1; CHARSET = latin1 ", "latin1"},
      {"text/html", std::nullopt},
      {"text/html; boundary=x", std::nullopt},
  });
  for (const auto& c : kCases) {
    EXPECT_EQ(charset_parameter(c.content_type), c.expected) << c.content_type;
  }
}

TEST(Charset, DecodesEachFamilyToUtf8) {
  struct Case {
    std::string_view bytes;
    Encoding encoding;
    std::string_view utf8;
  };
  static constexpr std::array kCases = std::to_array<Case>({
      {"\xD6\xD0\xCE\xC4", Encoding::Gbk, "中文"},
      // A four-byte gb18030 sequence, which a strict GB2312 decoder would refuse.
      {"\x81\x30\x81\x30", Encoding::Gbk, "\u0080"},
      {"\x93\xFA\x96\x7B", Encoding::ShiftJis, "日本"},
      {"price \x80", Encoding::Windows1252, "price €"},
      {"\x81\x8D", Encoding::Windows1252, "\u0081\u008D"},
      {"\xA4\xAA", Encoding::Iso8859_16, "€Ș"},
      {"a\x80", Encoding::XUserDefined, "a\uF780"},
      {"anything", Encoding::Replacement, "\uFFFD"},
      {"ok \xFF\xFE!", Encoding::Utf8, "ok \uFFFD\uFFFD!"},
      {"\xB0\xA1", Encoding::EucKr, "가"},
  });
  for (const auto& c : kCases) {
    EXPECT_EQ(decode_to_utf8(c.bytes, c.encoding), c.utf8) << "expected: " << c.utf8;
  }
}

TEST(Charset, ByteOrderMarkOverridesTheLabel) {
  using namespace std::string_view_literals;
  EXPECT_EQ(decode_body("\xFF\xFEh\0i\0"sv, "text/html; charset=shift_jis"), "hi");
  EXPECT_EQ(decode_body("\xFE\xFF\0h\0i"sv, "text/html; charset=latin1"), "hi");
  EXPECT_EQ(decode_body("\xEF\xBB\xBF\xC3\xA9"sv, "text/html; charset=latin1"), "é");
}

TEST(Charset, UnknownOrMissingCharsetReadsAsUtf8) {
  EXPECT_EQ(decode_body("caf\xC3\xA9", "text/html; charset=klingon"), "café");
  EXPECT_EQ(decode_body("caf\xC3\xA9", std::nullopt), "café");
  EXPECT_EQ(decode_body("caf\xE9", "text/html"), "caf\uFFFD");
}

TEST(Charset, LoneSurrogateInUtf16BecomesReplacement) {
  using namespace std::string_view_literals;
  EXPECT_EQ(decode_to_utf8("\x00\xD8" "a\0"sv, Encoding::Utf16Le), "\uFFFDa");
}

}  // namespace
}  // namespace vd::net
