/*
 * Checks how a master playlist is turned into a list of variants and how their addresses are
 * formed. The parser pairs a stream tag with the line right after it and resolves that line
 * against a base URL. The base itself comes from cutting the playlist's address at its last slash,
 * and the last test covers the joining rules on their own.
 */
#include "engine/downloader/hls_variants.h"

#include <array>

#include <gtest/gtest.h>

namespace vd::engine::downloader {
namespace {

constexpr std::string_view kBase = "https://cdn.example.com/v/";

TEST(HlsVariants, ReadsEachTaggedVariant) {
  // The I-frame tag carries its own URI and produces no variant. Where both rates are given,
  // AVERAGE-BANDWIDTH wins, so the second entry expects 2000000 and not 2500000. An empty NAME
  // counts as absent, and a tag with no attributes still yields a variant.
  const auto variants = parse_master_variants(
      "#EXTM3U\r\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=800000,RESOLUTION=640x360,NAME=\"low\"\r\n"
      "  low/index.m3u8  \r\n"
      "#EXT-X-I-FRAME-STREAM-INF:BANDWIDTH=1,URI=\"iframe.m3u8\"\n"
      "#EXT-X-STREAM-INF:AVERAGE-BANDWIDTH=2000000,BANDWIDTH=2500000,RESOLUTION=1920x1080,NAME=\"\"\n"
      "https://other.example.com/hd.m3u8\n"
      "#EXT-X-STREAM-INF\n"
      "/root/plain.m3u8\n",
      kBase);
  ASSERT_EQ(variants.size(), 3U);
  // Height comes before width in the initialiser: 640x360 is written as 360, 640.
  EXPECT_EQ(variants[0], (HlsVariant{"https://cdn.example.com/v/low/index.m3u8", 360, 640, 800000, "low"}));
  EXPECT_EQ(variants[1],
            (HlsVariant{"https://other.example.com/hd.m3u8", 1080, 1920, 2000000, std::nullopt}));
  EXPECT_EQ(variants[2], (HlsVariant{"https://cdn.example.com/root/plain.m3u8", std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
}

TEST(HlsVariants, TagsWithoutADirectUriLineAreSkipped) {
  // The URI must be on the very next line. A blank line or another tag in between drops the
  // variant; the parser does not search further.
  EXPECT_TRUE(parse_master_variants("#EXT-X-STREAM-INF:BANDWIDTH=1\n\nlow.m3u8\n", kBase).empty());
  EXPECT_TRUE(parse_master_variants("#EXT-X-STREAM-INF:BANDWIDTH=1\n#EXT-X-ENDLIST\nlow.m3u8", kBase).empty());
  EXPECT_TRUE(parse_master_variants("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1", kBase).empty());
  EXPECT_TRUE(parse_master_variants("#EXTM3U\n#EXTINF:4,\nseg0.ts\n", kBase).empty());
}

TEST(HlsVariants, OversizedNumbersLeaveOnlyThatFieldOut) {
  const auto variants =
      parse_master_variants("#EXT-X-STREAM-INF:RESOLUTION=99999999999x720\nv.m3u8\n", kBase);
  ASSERT_EQ(variants.size(), 1U);
  // The width is too large for its field and is left empty, while the height from the same
  // attribute is kept.
  EXPECT_FALSE(variants[0].width);
  EXPECT_EQ(variants[0].height, 720U);
}

TEST(HlsVariants, BaseUrlEndsAtTheLastSlash) {
  EXPECT_EQ(playlist_base_url("https://h.example/v/master.m3u8"), "https://h.example/v/");
  // The last slash is looked for in the whole text, so one inside the query counts too. An address
  // without a slash comes back unchanged.
  EXPECT_EQ(playlist_base_url("https://h.example/v/master.m3u8?p=/a/b"), "https://h.example/v/master.m3u8?p=/a/");
  EXPECT_EQ(playlist_base_url("master.m3u8"), "master.m3u8");
}

TEST(HlsVariants, RelativeUrisJoinByTheUrlRules) {
  struct Case {
    std::string_view uri;
    std::string_view resolved;
  };
  // Absolute addresses are returned as written, even with a space inside, while spaces around a
  // reference are trimmed.
  constexpr std::array<Case, 7> cases = {{
      {"low/index.m3u8", "https://h.example/v/low/index.m3u8"},
      {"/root.m3u8", "https://h.example/root.m3u8"},
      {"../up.m3u8", "https://h.example/up.m3u8"},
      {"//cdn.example/x.m3u8", "https://cdn.example/x.m3u8"},
      {"http://abs.example/a.m3u8", "http://abs.example/a.m3u8"},
      {"https://abs.example/a b.m3u8", "https://abs.example/a b.m3u8"},
      {" seg.ts ", "https://h.example/v/seg.ts"},
  }};
  for (const auto& [uri, resolved] : cases) {
    EXPECT_EQ(resolve_playlist_uri("https://h.example/v/", uri), resolved) << uri;
  }
}

}  // namespace
}  // namespace vd::engine::downloader
