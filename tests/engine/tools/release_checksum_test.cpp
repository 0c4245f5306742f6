/*
 * Checks how published_sha256() picks a file's sum out of a published sums text, with a table of
 * texts and the result expected for each.
 */
#include "engine/tools/release_checksum.h"

#include <array>

#include <gtest/gtest.h>

namespace vd::engine::tools {
namespace {

constexpr std::string_view kA = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
constexpr std::string_view kB = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

TEST(PublishedSha256, FindsTheLineOfTheFile) {
  struct Case {
    std::string sums;
    std::string_view name;
    std::optional<std::string> expected;
  };
  // Accepted are binary-mode stars, CRLF endings, upper-case digits (returned in lower case), a
  // path before the name, and a sum standing alone. A longer name with the same beginning, or a
  // line without a sum, gives no result.
  const std::array<Case, 8> cases{{
      {std::string(kA) + "  yt-dlp\n" + std::string(kB) + "  yt-dlp_linux\n", "yt-dlp_linux", std::string(kB)},
      {std::string(kB) + " *yt-dlp_linux\r\n", "yt-dlp_linux", std::string(kB)},
      {"0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF  deno.zip", "deno.zip", std::string(kB)},
      {std::string(kB) + "  target/release/deno.zip\n", "deno.zip", std::string(kB)},
      {std::string(kB) + "\n", "deno.zip", std::string(kB)},
      {std::string(kA) + "  yt-dlp_linux.zip\n", "yt-dlp_linux", std::nullopt},
      {"not a sum  yt-dlp_linux\n", "yt-dlp_linux", std::nullopt},
      {"", "yt-dlp_linux", std::nullopt},
  }};
  for (const auto& [sums, name, expected] : cases) {
    EXPECT_EQ(published_sha256(sums, name), expected) << sums;
  }
}

}  // namespace
}  // namespace vd::engine::tools
