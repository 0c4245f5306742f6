#include "engine/ytdlp/sites.h"

#include <array>
#include <string_view>

#include <gtest/gtest.h>

namespace vd::engine::ytdlp {
namespace {

using records::Platform;

TEST(Sites, DetectPlatform) {
  static constexpr std::array<std::pair<std::string_view, Platform>, 29> cases{{
      {"https://www.youtube.com/watch?v=abc", Platform::Youtube},
      {"https://youtu.be/abc", Platform::Youtube},
      {"https://rr3---sn-abc.googlevideo.com/videoplayback?id=1", Platform::Youtube},
      {"https://youtubei.googleapis.com/youtubei/v1/player", Platform::Youtube},
      {"HTTPS://WWW.YOUTUBE.COM/shorts/x", Platform::Youtube},
      {"https://www.youtube.com/watch?v=abc&ref=tiktok.com", Platform::Youtube},  // first needle wins
      {"https://www.tiktok.com/@u/video/1?from=youtube.com", Platform::Youtube},
      {"https://www.tiktok.com/@u/video/1", Platform::Tiktok},
      {"https://www.douyin.com/video/1", Platform::Douyin},
      {"https://www.iesdouyin.com/share/video/1", Platform::Douyin},
      {"https://www.instagram.com/reel/x/", Platform::Instagram},
      {"https://twitter.com/u/status/1", Platform::Twitter},
      {"https://x.com/u/status/1", Platform::Twitter},
      {"https://www.netflix.com/title/1", Platform::Other},  // a host counts only where a name begins
      {"https://notvimeo.com/1?next=https://vimeo.com/2", Platform::Vimeo},
      {"https://www.bilibili.com/video/BV1xx411c7mD", Platform::Bilibili},
      {"https://b23.tv/abc", Platform::Bilibili},
      {"https://m.acfun.cn/v/ac123", Platform::Acfun},
      {"https://v.youku.com/v_show/id_x.html", Platform::Youku},
      {"https://www.ixigua.com/123", Platform::Ixigua},
      {"https://www.kuaishou.com/short-video/1", Platform::Kuaishou},
      {"https://v.gifshow.com/s/abc", Platform::Kuaishou},
      {"https://v.qq.com/x/cover/a.html", Platform::Tencent},
      {"https://video.qq.com/page", Platform::Tencent},
      {"https://vimeo.com/123", Platform::Vimeo},
      {"https://example.org/clip.mp4", Platform::Other},
      {"https://www.qq.com/", Platform::Other},
      {"", Platform::Other},
      {"https://ＹＯＵＴＵＢＥ.com/", Platform::Other},  // full-width letters lower-case to full-width ones
  }};
  for (const auto& [url, platform] : cases) {
    EXPECT_EQ(detect_platform(url), platform) << url;
  }
}

TEST(Sites, NormalizeUrlForYtdlp) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 13> cases{{
      {"  https://example.org/watch?v=1 \n", "https://example.org/watch?v=1"},
      {"\u00A0https://www.youtube.com/watch?v=1\r\n", "https://www.youtube.com/watch?v=1"},
      {"https://www.bilibili.com/video/BV1xx411c7mD?p=2&spm=x#frag", "https://www.bilibili.com/video/BV1xx411c7mD"},
      {"HTTP://WWW.BILIBILI.COM/VIDEO/BV1Ab2Cd/extra", "https://www.bilibili.com/video/BV1Ab2Cd"},
      {"see https://bilibili.com/video/BV9z", "https://www.bilibili.com/video/BV9z"},
      {"https://b23.tv/abc", "https://b23.tv/abc"},
      {"https://m.bilibili.com/video/BV1xx411c7mD", "https://m.bilibili.com/video/BV1xx411c7mD"},
      {"https://www.bilibili.com/bangumi/play/ep1", "https://www.bilibili.com/bangumi/play/ep1"},
      {"https://www.bilibili.com/video/av170001", "https://www.bilibili.com/video/av170001"},
      {"https://m.acfun.cn/v/ac12345?from=share", "https://www.acfun.cn/v/ac12345"},
      {"https://www.ACFUN.cn/v/AC777", "https://www.acfun.cn/v/AC777"},
      {" https://www.acfun.cn/bangumi/aa1 ", "https://www.acfun.cn/bangumi/aa1"},
      {"https://example.org/bilibili.com/video/BV1", "https://example.org/bilibili.com/video/BV1"},
  }};
  for (const auto& [url, expected] : cases) {
    EXPECT_EQ(normalize_url_for_ytdlp(url), expected) << url;
  }
}

TEST(Sites, RefererForUrl) {
  static constexpr std::array<std::pair<std::string_view, std::optional<std::string_view>>, 12> cases{{
      {"https://www.youtube.com/watch?v=1", "https://www.youtube.com/"},
      {"https://rr1---sn.googlevideo.com/videoplayback?x=1", "https://www.youtube.com/"},
      {"https://www.bilibili.com/video/BV1", "https://www.bilibili.com/"},
      {"https://www.douyin.com/video/1", "https://www.douyin.com/"},
      {"https://v.youku.com/v_show/id_x.html", "https://www.youku.com/"},
      {"https://m.acfun.cn/v/ac1", "https://www.acfun.cn/"},
      {"https://www.ixigua.com/1", "https://www.ixigua.com/"},
      {"https://v.gifshow.com/s/1", "https://www.kuaishou.com/"},
      {"https://video.qq.com/1", "https://v.qq.com/"},
      {"https://cdn.example.org/VideoPlayback?id=1", "https://www.youtube.com/"},
      {"https://example.org/page", std::nullopt},
      {"https://www.tiktok.com/@u/video/1", std::nullopt},
  }};
  for (const auto& [url, expected] : cases) {
    EXPECT_EQ(referer_for_url(url), expected) << url;
  }
  for (const auto url : {"https://www.instagram.com/p/1", "https://x.com/u/status/1", "https://vimeo.com/1"}) {
    EXPECT_EQ(referer_for_url(url), std::nullopt) << url;
  }
}

TEST(Sites, QualityHeight) {
  static constexpr std::array<std::pair<std::string_view, std::optional<std::uint32_t>>, 17> cases{{
      {"8K", 4320},    {"4K", 2160},         {"1440p", 1440},        {"1080p", 1080},
      {"720p", 720},   {"480p", 480},        {"360p", 360},          {"720pp", 720},
      {"+720p", 720},  {"p", std::nullopt},  {"pp", std::nullopt},   {" 720p", std::nullopt},
      {"99999999999p", std::nullopt},        {"best", std::nullopt}, {"4k", std::nullopt},
      {"2K", std::nullopt},                  {"", std::nullopt},
  }};
  for (const auto& [label, expected] : cases) {
    EXPECT_EQ(quality_height(label), expected) << label;
  }
  EXPECT_EQ(quality_height("4294967295p"), 4294967295u);
  EXPECT_EQ(quality_height("4294967296p"), std::nullopt);
  EXPECT_EQ(quality_height("-720p"), std::nullopt);
}

TEST(Sites, DirectAndProgressiveMedia) {
  struct Case {
    std::string_view url;
    bool direct;
    bool progressive;
  };
  static constexpr std::array<Case, 16> cases{{
      {"https://cdn.example.org/CLIP.MP4", true, true},
      {"https://cdn.example.org/clip.mp4?token=1", true, true},
      {"https://cdn.example.org/clip.mp4/next", false, false},
      {"https://cdn.example.org/clip.webm", true, true},
      {"https://cdn.example.org/clip.webm?x", true, true},
      {"https://example.org/anything.ts", true, true},
      {"https://cdn.example.org/master.m3u8?x=1", true, false},
      {"https://cdn.example.org/manifest.mpd", true, false},
      {"https://cdn.example.org/seg-1.m4s", true, true},
      {"https://cdn.example.org/get?mime=video%2Fmp4", true, true},
      {"https://cdn.example.org/get?format=mp4", true, true},
      {"https://rr1---sn.googlevideo.com/videoplayback?itag=18", true, true},
      {"https://www.youtube.com/watch?v=1", false, false},
      {"https://example.org/page.html", false, false},
      {"https://example.org/clip.tsx", false, false},
      {"", false, false},
  }};
  for (const auto& c : cases) {
    EXPECT_EQ(is_direct_media_url(c.url), c.direct) << c.url;
    EXPECT_EQ(is_progressive_media_url(c.url), c.progressive) << c.url;
  }
}

TEST(Sites, YoutubePageUrls) {
  EXPECT_TRUE(is_youtube_page_url("https://www.youtube.com/watch?v=1"));
  EXPECT_TRUE(is_youtube_page_url("https://youtu.be/1"));
  EXPECT_FALSE(is_youtube_page_url("https://rr1---sn.googlevideo.com/videoplayback?itag=18"));
  EXPECT_FALSE(is_youtube_page_url("https://vimeo.com/1"));
}

}  // namespace
}  // namespace vd::engine::ytdlp
