#include "engine/intelligence/site_lists.h"

#include <gtest/gtest.h>

namespace vd::engine::intelligence {
namespace {

TEST(SiteLists, GenericSitesAndStreamCdns) {
  EXPECT_TRUE(is_generic_video_site("https://www.TED.com/talks/x"));
  EXPECT_TRUE(is_generic_video_site("https://dai.ly/x8abc"));
  EXPECT_TRUE(is_generic_video_site("https://customer.cloudflarestream.com/abc/watch"));
  EXPECT_TRUE(is_stream_cdn_url("https://VIDEODELIVERY.net/abc/manifest/video.m3u8"));
  EXPECT_FALSE(is_stream_cdn_url("https://www.ted.com/talks/x"));
  EXPECT_FALSE(is_generic_video_site("https://example.org/watch"));
  // A substring test on the whole address, as the lists are used: a query that names a site counts.
  EXPECT_TRUE(is_generic_video_site("https://example.org/?from=archive.org"));
}

}  // namespace
}  // namespace vd::engine::intelligence
