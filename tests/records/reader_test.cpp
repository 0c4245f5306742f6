/*
 * Checks the JSON reader through its three entry points, from_text, from_bytes and from_value, on
 * scalars, strings, lists and records. Two small records are registered by specializing Record,
 * which has to happen outside the anonymous namespace, so that namespace is closed around the
 * specializations and opened again for the tests. Success is compared by value and failure by the
 * exact error text, which for text and bytes ends in a line and a column. Many failing inputs sit
 * in tables of input and expected error, so a change to the reader's wording or position rule must
 * be matched in those rows.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/json/json.h"

namespace vd::records::json {
namespace {

// A record that nests without bound, to reach the nesting limit: in its array form every bracket opens one level
// (the record, then its list of children, then a child record, ...).
struct Node {
  std::vector<Node> children;
  bool operator==(const Node&) const = default;
};

// Two fields with different rules: in an object `on` must be present and a boolean, while `note`
// may be null or absent and is then nullopt.
struct Flags {
  bool on = false;
  std::optional<std::string> note;
  bool operator==(const Flags&) const = default;
};

}  // namespace

template <>
struct Record<Node> {
  static constexpr std::string_view name = "Node";
  // Because the field is defaulted, `[]` reads as a Node without children. The nesting test needs
  // this: with an odd number of brackets the innermost pair is a record with no elements.
  static constexpr auto fields = std::tuple{defaulted("children", &Node::children)};
};

template <>
struct Record<Flags> {
  static constexpr std::string_view name = "Flags";
  // The tuple order is also the order of the array form, so `[true,"n"]` sets `on` and then
  // `note`. Swapping the entries would break the array cases below.
  static constexpr auto fields = std::tuple{required("on", &Flags::on), nullable("note", &Flags::note)};
};

namespace {

// One input and the complete text of the error it must give, position included.
struct ErrorCase {
  std::string_view text;
  std::string_view error;
};

// T is named by the caller and N is deduced from the table. ASSERT_FALSE returns from this helper
// when a read succeeds by mistake, so the remaining rows are not tried, but the calling test goes
// on.
template <class T, std::size_t N>
void expect_errors(const std::array<ErrorCase, N>& cases) {
  for (const auto& c : cases) {
    auto read = from_text<T>(c.text);
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(read.error().text(), c.error) << c.text;
  }
}

TEST(NumberReading, IntegersKeepTheirWidthAndFloatsTakeAnyNumber) {
  EXPECT_EQ(*from_text<std::uint32_t>("4294967295"), 4294967295u);
  EXPECT_EQ(*from_text<std::uint64_t>("18446744073709551615"), UINT64_MAX);
  EXPECT_EQ(*from_text<std::uint32_t>(" 0 "), 0u);
  EXPECT_EQ(*from_text<double>("45"), 45.0);
  EXPECT_EQ(*from_text<double>("-7"), -7.0);
  EXPECT_EQ(*from_text<double>("2.5E+2"), 250.0);
  EXPECT_EQ(*from_text<double>("0.1"), 0.1);
  // Too small for a double, so it underflows to zero without an error, while 1e400 in the other
  // direction is refused.
  EXPECT_EQ(*from_text<double>("1e-400"), 0.0);
  // The sign bit is tested because -0.0 == 0.0 holds, so an equality check would not notice a lost
  // sign.
  EXPECT_TRUE(std::signbit(*from_text<double>("-0")));
  // This is 2^64, one more than UINT64_MAX. A number too big for any 64-bit integer must still be
  // read when the target is a double.
  EXPECT_EQ(*from_text<double>("18446744073709551616"), 18446744073709551616.0);
  EXPECT_EQ(*from_text<double>("123456789012345678901234567890"), 1.2345678901234568e29);

  // The column counts the bytes consumed on the line, including the offending one: `1.x` stops at
  // column 3, while `1.` ends at column 2 with nothing more to read. An opening bracket is not yet
  // consumed when its type is refused, hence column 0 for `[5]`. `-0` is named as floating point
  // because an integer has no negative zero.
  static constexpr std::array<ErrorCase, 18> kCases = {{
      {"3.0", "invalid type: floating point `3.0`, expected u32 at line 1 column 3"},
      {"-1", "invalid value: integer `-1`, expected u32 at line 1 column 2"},
      {"-100", "invalid value: integer `-100`, expected u32 at line 1 column 4"},
      {"4294967296", "invalid value: integer `4294967296`, expected u32 at line 1 column 10"},
      {"-0", "invalid type: floating point `-0.0`, expected u32 at line 1 column 2"},
      {"1e16", "invalid type: floating point `1e+16`, expected u32 at line 1 column 4"},
      {"\"5\"", "invalid type: string \"5\", expected u32 at line 1 column 3"},
      {"true", "invalid type: boolean `true`, expected u32 at line 1 column 4"},
      {"[5]", "invalid type: sequence, expected u32 at line 1 column 0"},
      {"01", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"1ex", "invalid number at line 1 column 3"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-x", "invalid number at line 1 column 2"},
      {"1e400", "number out of range at line 1 column 5"},
      {"100e777777777777777777777777777", "number out of range at line 1 column 14"},
      {"-100e777777777777777777777777777", "number out of range at line 1 column 15"},
  }};
  expect_errors<std::uint32_t>(kCases);
  // The same text fails the same way for u32 and for double: the range error comes before the
  // target type matters, and no infinity is returned.
  EXPECT_EQ(from_text<double>("1e400").error().text(), "number out of range at line 1 column 5");
  EXPECT_EQ(from_text<double>("null").error().text(), "invalid type: null, expected f64 at line 1 column 4");
}

// A nonzero number whose positive exponent passes 2147483647 stops at the digit that passes it; below that the
// whole number is read first.
TEST(NumberReading, AnExponentPastTheThirtyTwoBitRangeStopsAtItsDigit) {
  // The limit is passed at different digits. In `1e2147483648000` the tenth exponent digit makes
  // 2147483648, so reading stops at column 12. In `1e2147483647000` the first ten digits still fit
  // and the eleventh passes the limit, at column 13. `1e2147483647` never passes it, so the error
  // comes at its end.
  static constexpr std::array<ErrorCase, 7> kCases = {{
      {"100e777777777777777777777777777", "number out of range at line 1 column 14"},
      {"-100e777777777777777777777777777", "number out of range at line 1 column 15"},
      {"1e2147483647", "number out of range at line 1 column 12"},
      {"1e2147483648000", "number out of range at line 1 column 12"},
      {"1e2147483647000", "number out of range at line 1 column 13"},
      {"1.5E+99999999999", "number out of range at line 1 column 15"},
      {"0.0001e99999999999", "number out of range at line 1 column 17"},
  }};
  for (const auto& c : kCases) {
    // Both entry points must agree on the column, so each row is run through the two of them.
    for (std::string_view input : {"text", "bytes"}) {
      auto read = input == "text" ? from_text<double>(c.text) : from_bytes<double>(c.text);
      ASSERT_FALSE(read) << input << " " << c.text;
      EXPECT_EQ(read.error().text(), c.error) << input << " " << c.text;
    }
  }
  // The number is read before its type is compared with the target, so a string target reports the
  // range error and not a type mismatch.
  EXPECT_EQ(from_text<std::string>("100e7777777777").error().text(), "number out of range at line 1 column 14");

  // Zero, or a negative exponent, reads as zero however long the exponent.
  for (std::string_view zero : {"0e99999999999", "0.000e+99999999999", "1e-99999999999", "-0e99999999999"}) {
    auto read = from_text<double>(zero);
    ASSERT_TRUE(read) << zero << ": " << read.error().text();
    EXPECT_EQ(*read, 0.0) << zero;
  }
  // A skipped value only has to be well-formed.
  EXPECT_EQ(*from_text<Flags>(R"({"skip":100e777777777777777777777777777,"on":true})"), (Flags{true, std::nullopt}));
  // The rule reaches into a skipped list too: -1e400 would be out of range if it were read.
  EXPECT_EQ(*from_text<Flags>(R"({"skip":[-1e400],"on":true})"), (Flags{true, std::nullopt}));
}

TEST(StringReading, DecodesEveryEscape) {
  // The last two escapes form one surrogate pair: 0x10000 + (0x3D << 10) + 0x200 gives U+1F600,
  // written as the four bytes F0 9F 98 80.
  EXPECT_EQ(*from_text<std::string>(R"("\"\\\/\b\f\n\r\t\u00e9\u20AC\ud83d\ude00")"),
            "\"\\/\b\f\n\r\t\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  // 0x7F lies above the refused control range of 0x00 to 0x1F, so it may stand unescaped.
  EXPECT_EQ(*from_text<std::string>("\"\x7f/\xC3\xA9\""), "\x7f/\xC3\xA9");

  static constexpr std::array<ErrorCase, 13> kCases = {{
      {R"("a\x")", "invalid escape at line 1 column 4"},
      {R"("\u12G4")", "invalid escape at line 1 column 6"},
      {R"("\uG234")", "invalid escape at line 1 column 4"},
      {R"("\ud800\u00G0")", "invalid escape at line 1 column 12"},
      {R"("\u12")", "EOF while parsing a string at line 1 column 6"},
      {R"("\ud800")", "unexpected end of hex escape at line 1 column 8"},
      {R"("\ud800\n")", "unexpected end of hex escape at line 1 column 9"},
      {R"("\ud800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
      {R"("\udc00")", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"\\", "EOF while parsing a string at line 1 column 2"},
      {"5", "invalid type: integer `5`, expected a string at line 1 column 1"},
  }};
  expect_errors<std::string>(kCases);
}

TEST(DocumentReading, WhitespaceAndTrailingCharacters) {
  EXPECT_TRUE(from_text<std::string>(" \t\n\r\"x\" \t\n\r"));
  static constexpr std::array<ErrorCase, 6> kCases = {{
      {"\"x\" y", "trailing characters at line 1 column 5"},
      {"\"x\"\f", "trailing characters at line 1 column 4"},
      {"\n\n  \"x\"\n ,", "trailing characters at line 4 column 2"},
      {"\xEF\xBB\xBF\"x\"", "expected value at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n  ", "EOF while parsing a value at line 2 column 2"},
  }};
  expect_errors<std::string>(kCases);
}

TEST(ListReading, ArraysAndTheirSyntaxErrors) {
  EXPECT_EQ(*from_text<std::vector<std::string>>(R"([ "a" , "b" ])"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(*from_text<std::vector<std::string>>("[]"), std::vector<std::string>{});
  // A comma followed by `]` is a trailing comma, reported at the bracket, but a comma followed by
  // the end of input is a missing value.
  static constexpr std::array<ErrorCase, 6> kCases = {{
      {R"(["a",])", "trailing comma at line 1 column 6"},
      {R"(["a" "b"])", "expected `,` or `]` at line 1 column 6"},
      {R"(["a")", "EOF while parsing a list at line 1 column 4"},
      {R"(["a",)", "EOF while parsing a value at line 1 column 5"},
      {"{}", "invalid type: map, expected a sequence at line 1 column 0"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
  }};
  expect_errors<std::vector<std::string>>(kCases);
  // A comma before the first element is not a trailing comma: the reader wants a value there.
  EXPECT_EQ(from_text<std::vector<std::string>>("[,\"a\"]").error().text(), "expected value at line 1 column 2");
}

TEST(RecordReading, NullOnlyForOptionalFieldsAndObjectSyntax) {
  EXPECT_EQ(*from_text<Flags>(R"({"on":true,"note":null})"), (Flags{true, std::nullopt}));
  EXPECT_EQ(*from_text<Flags>(R"({"on":false})"), (Flags{false, std::nullopt}));
  EXPECT_EQ(*from_text<Flags>(R"({"note":"n","on":true})"), (Flags{true, "n"}));
  // The unknown key `x` sends its value down the skipping path, whose messages differ: `[1,]`
  // gives "expected value" when skipped, whereas a list that is read gives "trailing comma".
  // Skipped values still have their colons, commas and keys checked.
  static constexpr std::array<ErrorCase, 13> kCases = {{
      {R"({"on":null})", "invalid type: null, expected a boolean at line 1 column 10"},
      {R"({"on":tru})", "expected ident at line 1 column 10"},
      {R"({"on":nul})", "expected ident at line 1 column 10"},
      {R"({"on":true,"note":nulx})", "expected ident at line 1 column 22"},
      {R"({"on":true,})", "trailing comma at line 1 column 12"},
      {R"({"on" true})", "expected `:` at line 1 column 7"},
      {R"({on:true})", "key must be a string at line 1 column 2"},
      {R"({"on":true)", "EOF while parsing an object at line 1 column 10"},
      {R"({"on")", "EOF while parsing an object at line 1 column 5"},
      {R"({"on":true,"x":{"a" 1}})", "expected `:` at line 1 column 21"},
      {R"({"on":true,"x":[1 2]})", "expected `,` or `]` at line 1 column 19"},
      {R"({"on":true,"x":[1,]})", "expected value at line 1 column 19"},
      {R"({"on":true,"x":{,}})", "key must be a string at line 1 column 17"},
  }};
  expect_errors<Flags>(kCases);
}

TEST(RecordReading, NestingLimitCountsOnlyValuesThatAreRead) {
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // The limit falls between 127 and 128 open brackets, and the error is placed at the bracket that
  // exceeds it, column 128.
  auto read = from_text<Node>(nested(127));
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(from_text<Node>(nested(128)).error().text(), "recursion limit exceeded at line 1 column 128");

  // A skipped value may nest to any depth without touching the limit or the stack.
  std::string deep = R"({"skipped":)" + nested(1'000'000) + R"(,"children":[]})";
  EXPECT_EQ(*from_text<Node>(deep), Node{});
  std::string unterminated = R"({"skipped":)" + std::string(1'000'000, '[');
  // Compares the message alone, without the position that text() would add.
  EXPECT_EQ(from_text<Node>(unterminated).error().message, "EOF while parsing a list");
  std::string deep_objects = R"({"skipped":)";
  // Objects are tried as well as lists, since skipping has to keep track of both kinds of bracket.
  // The final extra brace closes the outer record.
  for (int i = 0; i < 200'000; ++i) deep_objects += R"({"a":)";
  deep_objects += "1" + std::string(200'000, '}') + "}";
  EXPECT_EQ(*from_text<Node>(deep_objects), Node{});
}

TEST(ByteReading, KeptStringsMustBeUtf8SkippedOnesNeedNot) {
  // The column is that of the closing quote, so the bytes are checked once the whole string has
  // been found.
  EXPECT_EQ(from_bytes<std::string>("\"a\xC3\"").error().text(), "invalid unicode code point at line 1 column 4");
  // A non-ASCII byte in a \u escape is not a hex digit: the reader stops at it.
  static constexpr std::array<ErrorCase, 3> kEscapes = {{
      {"\"\\u\xFA" "030\"", "invalid escape at line 1 column 4"},
      {"\"\\u0\xFA" "30\"", "invalid escape at line 1 column 5"},
      {"\"\\u00\xFA" "0\"", "invalid escape at line 1 column 6"},
  }};
  for (const auto& c : kEscapes) {
    auto read = from_bytes<std::string>(c.text);
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(read.error().text(), c.error) << c.text;
  }
  // Skipping a string waives the UTF-8 check but not the escape check.
  EXPECT_EQ(from_bytes<Flags>("{\"skip\":\"\\u12\xFA" "4\",\"on\":true}").error().text(),
            "invalid escape at line 1 column 14");
  // A key is held to UTF-8 even when it matches no field.
  EXPECT_EQ(from_bytes<Flags>("{\"o\xFFn\":true}").error().text(), "invalid unicode code point at line 1 column 6");
  EXPECT_EQ(*from_bytes<Flags>("{\"skip\":\"\xFF\",\"on\":true}"), (Flags{true, std::nullopt}));
  EXPECT_EQ(*from_bytes<std::string>("\"\xC3\xA9\""), "\xC3\xA9");
}

TEST(ValueReading, SameRulesWithoutPositions) {
  EXPECT_EQ(*from_value<Flags>(Value::parse(R"({"on":true,"extra":[{}]})")), (Flags{true, std::nullopt}));
  // A record may also be given as an array of its fields in order.
  EXPECT_EQ(*from_value<Flags>(Value::parse(R"([true,"n"])")), (Flags{true, "n"}));
  struct Case {
    std::string_view json;
    std::string_view error;
  };
  // The array form is stricter than the object form: `[true]` is too short although `{"on":true}`
  // may leave out `note`. An array that is too long is refused as well, with its own message.
  static constexpr std::array<Case, 7> kCases = {{
      {R"({"note":"n"})", "missing field `on`"},
      {R"([])", "invalid length 0, expected struct Flags with 2 elements"},
      {R"([true])", "invalid length 1, expected struct Flags with 2 elements"},
      {R"([true,null,3])", "invalid length 3, expected fewer elements in array"},
      {R"({"on":1})", "invalid type: integer `1`, expected a boolean"},
      {R"("x")", "invalid type: string \"x\", expected struct Flags"},
      {R"({"on":true,"note":-2.5})", "invalid type: floating point `-2.5`, expected a string"},
  }};
  for (const auto& c : kCases) {
    auto read = from_value<Flags>(Value::parse(c.json));
    ASSERT_FALSE(read) << c.json;
    EXPECT_EQ(read.error().text(), c.error) << c.json;
  }
  // Values built in code, not parsed, give the same wording as the text reader, minus the line and
  // column.
  EXPECT_EQ(from_value<std::uint32_t>(Value(-100)).error().text(), "invalid value: integer `-100`, expected u32");
  EXPECT_EQ(from_value<std::uint32_t>(Value(3.0)).error().text(), "invalid type: floating point `3.0`, expected u32");
  EXPECT_EQ(*from_value<double>(Value(45)), 45.0);
}

TEST(TextReading, ErrorPositionCountsLinesAndBytes) {
  // On the third line two spaces, the six bytes of the quoted key, the colon and a space take ten
  // columns, which puts the 7 at column 11.
  auto read = from_text<Flags>("{\n  \"on\": true,\n  \"note\": 7\n}");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().text(), "invalid type: integer `7`, expected a string at line 3 column 11");
  EXPECT_EQ(read.error().line, 3u);
  // The two bytes of the key's one character count separately, so `x` is at column 14; counting
  // characters would give 13.
  auto multibyte = from_text<Flags>("{\"\xC3\xA9\":1,\"on\":x}");
  EXPECT_EQ(multibyte.error().text(), "expected value at line 1 column 14");
}

}  // namespace
}  // namespace vd::records::json
