#include "records/json/writer.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "records/json/json.h"

namespace vd::records::json {
namespace {

TEST(FloatLayout, ShortestRoundTripInPlainOrExponentForm) {
  struct Case {
    double value;
    std::string_view text;
  };
  static constexpr std::array<Case, 18> kCases = {{
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {100.0, "100.0"},
      {12.5, "12.5"},
      {42.5, "42.5"},
      {0.1, "0.1"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {0.0000015, "1.5e-6"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},
      {1.5e300, "1.5e+300"},
      {-2.5, "-2.5"},
      {123456.789, "123456.789"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {45.0, "45.0"},
  }};
  for (const auto& c : kCases) EXPECT_EQ(format_float(c.value), c.text) << c.text;
  EXPECT_EQ(format_float(std::nan("")), "null");
  EXPECT_EQ(format_float(std::numeric_limits<double>::infinity()), "null");
  EXPECT_EQ(format_float(-std::numeric_limits<double>::infinity()), "null");
}

TEST(StringEscaping, EscapesOnlyQuotesBackslashesAndControls) {
  EXPECT_EQ(quoted("\"\\\t\x01\x7f/\xC3\xA9"), "\"\\\"\\\\\\t\\u0001\x7f/\xC3\xA9\"");
  EXPECT_EQ(quoted("\b\f\n\r\x1f"), "\"\\b\\f\\n\\r\\u001f\"");
  EXPECT_EQ(quoted(std::string_view("a\0b", 3)), "\"a\\u0000b\"");
  // Bytes that are not UTF-8 would make the document unreadable; they become U+FFFD.
  EXPECT_EQ(quoted("a\xFF" "b"), "\"a\xEF\xBF\xBD" "b\"");
  // Escapes and replacements at either end of a text and between runs of plain characters.
  struct Case {
    std::string_view text;
    std::string_view written;
  };
  static constexpr Case kCases[] = {
      {"", "\"\""},
      {"\"", "\"\\\"\""},
      {"\xFF", "\"\xEF\xBF\xBD\""},
      {"\"plain\\", "\"\\\"plain\\\\\""},
      {"ab\xC3", "\"ab\xEF\xBF\xBD\""},                          // a sequence cut short at the end
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xAC", "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xAC\""},  // 2, 3, 4 bytes
      {"x\xED\xA0\x80y", "\"x\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDy\""},  // a surrogate: each byte replaced
      {"\xC0\xAF\n", "\"\xEF\xBF\xBD\xEF\xBF\xBD\\n\""},            // an overlong form
      // Longer texts, read eight bytes at a time: an escape or a character outside ASCII at any place of a word.
      {"01234567\"9abcdef01234\\6789abc\x7f" "def0123456\x1f", R"("01234567\"9abcdef01234\\6789abc)" "\x7f" R"(def0123456\u001f")"},
      {"abcdefgh\xC3\xA9ijklmnop\xFFqrstuvwx", "\"abcdefgh\xC3\xA9ijklmnop\xEF\xBF\xBDqrstuvwx\""},
  };
  for (const auto& c : kCases) EXPECT_EQ(quoted(c.text), c.written) << c.written;
}

// The same JSON value in ASCII only: characters outside ASCII as \u escapes, a surrogate pair above U+FFFF.
TEST(AsciiOnly, EscapesEveryCharacterOutsideAscii) {
  struct Case {
    std::string_view json;
    std::string_view ascii;
  };
  static constexpr Case kCases[] = {
      {R"({"a":"plain \"quoted\" \\ text","n":1.5})", R"({"a":"plain \"quoted\" \\ text","n":1.5})"},
      {"[\"\xC3\xA9\",\"\xE2\x80\x94\xE2\x80\xA8\"]", R"(["\u00e9","\u2014\u2028"])"},
      {"\"\xF0\x9F\x8E\xAC\"", R"("\ud83c\udfac")"},
      {"\"\xEF\xBF\xBF\xF4\x8F\xBF\xBF\"", R"("\uffff\udbff\udfff")"},
      {"\"a\xFF\xC3\"", R"("a\ufffd\ufffd")"},
      {"[\"abcdefghijklmno\xC3\xA9pqrstuvw\",\"0123456789\"]", R"(["abcdefghijklmno\u00e9pqrstuvw","0123456789"])"},
  };
  for (const auto& c : kCases) {
    std::string out = "<";
    append_ascii_only(out, c.json);
    EXPECT_EQ(out, "<" + std::string(c.ascii)) << c.ascii;
  }
}

TEST(Layouts, PrettyAndCompactDifferOnlyInWhitespace) {
  auto write = [](Layout layout) {
    Writer w(layout);
    w.begin_array();
    w.begin_object();
    w.key("a");
    w.string("p");
    w.key("tags");
    w.begin_array();
    w.end_array();
    w.key("list");
    w.begin_array();
    w.string("x");
    w.string("y");
    w.end_array();
    w.key("empty");
    w.begin_object();
    w.end_object();
    w.key("n");
    w.null();
    w.end_object();
    w.unsigned_integer(7);
    w.end_array();
    return *std::move(w).finish();
  };
  EXPECT_EQ(write(Layout::Compact), R"([{"a":"p","tags":[],"list":["x","y"],"empty":{},"n":null},7])");
  EXPECT_EQ(write(Layout::Pretty),
            "[\n  {\n    \"a\": \"p\",\n    \"tags\": [],\n    \"list\": [\n      \"x\",\n      \"y\"\n    ],\n"
            "    \"empty\": {},\n    \"n\": null\n  },\n  7\n]");
  EXPECT_EQ(*to_pretty(std::vector<std::string>{}), "[]");
  EXPECT_EQ(*to_compact(std::vector<std::string>{}), "[]");
}

TEST(PathWriting, PathThatIsNotUtf8FailsTheWholeDocument) {
  std::vector<std::filesystem::path> paths{"/ok", std::filesystem::path("/bad\xFF")};
  auto text = to_pretty(paths);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().text(), "path contains invalid UTF-8 characters");
  EXPECT_EQ(*to_compact(std::vector<std::filesystem::path>{"/home/u/Vid\xC3\xA9os"}), "[\"/home/u/Vid\xC3\xA9os\"]");
}

// Written in parts, a list gives the text written at once, for lists too short to split and for splits that do
// not come out even; an element that cannot be written fails it as it fails the whole writer.
TEST(ListInParts, SameTextAsOneWriter) {
  for (const std::size_t count : {0, 1, 7, 8, 9, 1001}) {
    std::vector<std::string> list;
    for (std::size_t at = 0; at < count; ++at) list.push_back("element \"" + std::to_string(at) + "\" \xC3\xA9");
    for (const std::size_t parts : {1, 2, 4}) {
      EXPECT_EQ(*to_compact_in_parts(list, parts), *to_compact(list)) << count << " in " << parts;
    }
  }
  std::vector<std::filesystem::path> paths(40, "/ok");
  paths[33] = "/bad\xFF";
  const auto text = to_compact_in_parts(paths, 4);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), to_compact(paths).error());
}

}  // namespace
}  // namespace vd::records::json
