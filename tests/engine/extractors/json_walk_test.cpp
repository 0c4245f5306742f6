/*
 * Checks the order in which strings are collected from parsed JSON, and which base64 texts the
 * strict decoder accepts.
 */
#include "engine/extractors/json_walk.h"

#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/extractors/strict_base64.h"

namespace vd::engine::extractors {
namespace {

// Arrays keep their order, while object members are sorted by the bytes of their keys: Z (5A), z
// (7A), then é, whose UTF-8 form starts with C3. Of two equal keys the later value counts, and a
// repeated string is listed once.
TEST(JsonWalk, DocumentOrderWithMembersInByteOrderOfTheirKeys) {
  struct Case {
    std::string_view json;
    std::vector<std::string> found;
  };
  const std::vector<Case> cases = {
      {R"(["m:1", ["m:2", {"b": "m:4", "a": "m:3"}], "m:5"])", {"m:1", "m:2", "m:3", "m:4", "m:5"}},
      {R"({"\u00e9": "m:high", "z": "m:z", "Z": "m:Z"})", {"m:Z", "m:z", "m:high"}},
      {R"({"a": "m:first", "a": "m:later"})", {"m:later"}},
      {R"({"n": 1, "t": true, "x": null, "s": "other", "m": "m:only"})", {"m:only"}},
      {R"(["m:1", "m:1", {"k": "m:1"}])", {"m:1"}},
  };
  for (const auto& c : cases) {
    const auto value = parse_json_text(c.json);
    ASSERT_TRUE(value) << c.json;
    CandidateList list;
    collect_json_strings_where(*value, [](std::string_view s) { return s.starts_with("m:"); }, list);
    EXPECT_EQ(list.items(), c.found) << c.json;
  }
  EXPECT_FALSE(parse_json_text(R"({"a": 1,})"));
  EXPECT_FALSE(parse_json_text(""));
}

// Unused bits before the padding must be zero. QQ== passes, but in QR== the R (17, binary 010001)
// leaves a 1 among its four unused bits. URL-safe characters and a trailing newline are refused
// too.
TEST(StrictBase64, CanonicalPaddedTextOnly) {
  struct Case {
    std::string_view text;
    std::optional<std::string_view> bytes;
  };
  constexpr std::array<Case, 11> cases = {{
      {"", ""},
      {"QQ==", "A"},
      {"QUI=", "AB"},
      {"QUJD", "ABC"},
      {"+/+/", "\xFB\xFF\xBF"},
      {"QR==", std::nullopt},
      {"QUJ=", std::nullopt},
      {"QQ=", std::nullopt},
      {"Q===", std::nullopt},
      {"QU-D", std::nullopt},
      {"QUJD\n", std::nullopt},
  }};
  for (const auto& c : cases) {
    EXPECT_EQ(decode_base64_strict(c.text), c.bytes) << c.text;
  }
}

}  // namespace
}  // namespace vd::engine::extractors
