/*
 * Pins down the arithmetic that decides whether a URL is media, how many points it scores and how
 * captures are ordered. Expected scores are sums of a file type weight, quality word weights, a
 * bit rate bonus and penalties, plus the URL's length divided by eight. Because length itself
 * earns points, the tests compare URLs of equal length, filled with letters that match no word, so
 * that a difference shows the weight under test. The later tests use the same scores to pick one
 * URL and to sort captures, where ties fall to type rank, length and byte order.
 */
#include "engine/browser/capture_score.h"

#include <array>
#include <string>

#include <gtest/gtest.h>

namespace vd::engine::browser {
namespace {

// A URL of exactly `length` bytes: `prefix`, padding with letters that match no table word, then `suffix`.
std::string sized_url(std::string_view prefix, std::string_view suffix, std::size_t length) {
  std::string url(prefix);
  url.append(length - prefix.size() - suffix.size(), 'q');
  url.append(suffix);
  return url;
}

struct MediaCase {
  std::string_view url;
  bool media;
};

// The query can mark a URL as media when the path has no file type (`/play/?mime=video%2Fmp4`),
// but not when the path ends in `.js` or `.jpg`. Outer spaces and letter case make no difference.
// Keep the array size in step with the rows: a spare slot would become an empty URL expected to be
// non-media, which passes silently.
constexpr std::array<MediaCase, 16> kMediaCases = {{
    {"https://cdn.example.com/live/index.m3u8?token=abc", true},
    {"https://cdn.example.com/seg/0001.ts", false},
    {"https://cdn.example.com/player.js?src=index.m3u8", false},
    {"HTTPS://CDN.EXAMPLE.COM/VIDEO.MP4", true},
    {"  https://cdn.example.com/video.mp4  ", true},
    {"", false},
    {"   ", false},
    {"https://cdn.example.com/watch/", false},
    {"https://cdn.example.com/play/?mime=video%2Fmp4", true},
    {"blob:https://example.com/1234-5678", false},
    {"data:video/mp4;base64,AAAA", false},
    {"https://cdn.example.com/dash/manifest.mpd", true},
    {"https://cdn.example.com/clip.webm", true},
    {"https://cdn.example.com/file.m4v", true},
    {"https://r4---sn-abc.googlevideo.com/videoplayback?itag=22", true},
    {"https://cdn.example.com/poster.jpg?format=mp4", false},
}};

TEST(CaptureScore, ClassifiesMediaUrls) {
  for (const auto& [url, media] : kMediaCases) {
    EXPECT_EQ(is_media_capture_url(url), media) << url;
  }
}

// The first pair differs just in host case, a trailing slash and a fragment, so it counts as the
// same page. The second pair is equally alike, yet gives true because the address is itself a
// media file. The third is no media file, but its path differs.
TEST(CaptureScore, PageItselfCountsOnlyWhenItIsMedia) {
  EXPECT_FALSE(media_url_differs_from_page("https://Example.com/watch/#t=3", "https://example.com/watch"));
  EXPECT_TRUE(media_url_differs_from_page("https://example.com/a.mp4", "https://EXAMPLE.com/a.mp4/#x"));
  EXPECT_TRUE(media_url_differs_from_page("https://example.com/other", "https://example.com/watch"));
}

TEST(CaptureScore, TypeRanks) {
  EXPECT_EQ(capture_type_rank("https://x.example/master.json"), 0U);
  EXPECT_EQ(capture_type_rank("https://x.example/index.m3u8"), 1U);
  EXPECT_EQ(capture_type_rank("https://x.example/manifest.mpd"), 2U);
  EXPECT_EQ(capture_type_rank("https://x.example/video.mp4?sig=1"), 3U);
  // "master" outranks the `.mpd` ending, in capitals and as a folder name too. Lower ranks sort
  // first.
  EXPECT_EQ(capture_type_rank("https://x.example/MASTER/index.mpd"), 0U);
}

TEST(CaptureScore, LeadingDigits) {
  EXPECT_EQ(leading_digits("5000000&x=1"), "5000000");
  EXPECT_EQ(leading_digits("abc123"), "");
  EXPECT_EQ(leading_digits(""), "");
}

TEST(CaptureScore, ScoresFollowTheTables) {
  // 60 for `.mp4` and 40 / 8 = 5 for the length.
  EXPECT_EQ(score_capture_url(sized_url("https://e.example/", ".mp4", 40), std::nullopt), 60 + 40 / 8);

  const auto hls = sized_url("https://e.example/1080/", "/index.m3u8?bandwidth=5000000", 100);
  // 35 for HLS, 38 for "1080", 100 / 8 = 12 for the length (rounded down) and 5000000 / 100000 =
  // 50 for the bandwidth.
  EXPECT_EQ(score_capture_url(hls, std::nullopt), 35 + 38 + 12 + 50);

  // The media URL does not name the site, so weights special to it can come from the page address
  // alone, which spells the host partly in capitals.
  const auto youku = sized_url("https://e.example/h264/hd/", ".mp4", 80);
  EXPECT_EQ(score_capture_url(youku, "https://v.YOUKU.com/v_show/id_x.html"), 60 + 40 + 20 + 25 + 80 / 8);
}

// Scores of 60-byte HLS URLs that differ only in the quality word they name (or none).
std::int64_t score_naming(std::string_view word, std::optional<std::string_view> page = std::nullopt) {
  // The word takes the place of padding, so the length part stays 60 / 8 = 7 whatever the word.
  // Changing the fixed 60 to a length that varies would blur the differences measured below.
  return score_capture_url(sized_url("https://e.example/" + std::string(word), "/v.m3u8", 60), page);
}

TEST(CaptureScore, HigherResolutionsScoreHigher) {
  static constexpr std::array<std::string_view, 6> kGeneral = {"2160", "1080", "720", "480", "360", ""};
  for (std::size_t i = 1; i < kGeneral.size(); ++i) {
    EXPECT_GT(score_naming(kGeneral[i - 1]), score_naming(kGeneral[i])) << kGeneral[i - 1] << " over " << kGeneral[i];
  }
  // Youku's own streams favour 1080 and mark its larger sizes down.
  constexpr std::string_view youku = "https://v.youku.com/v_show/id_x.html";
  static constexpr std::array<std::string_view, 6> kYouku = {"1080", "720", "480", "", "1440", "2160"};
  for (std::size_t i = 1; i < kYouku.size(); ++i) {
    EXPECT_GT(score_naming(kYouku[i - 1], youku), score_naming(kYouku[i], youku))
        << kYouku[i - 1] << " over " << kYouku[i];
  }
}

TEST(CaptureScore, EveryGeneralQualityWordAddsItsWeight) {
  struct Weight {
    std::string_view word;
    std::int64_t added;
  };
  // "uhd" also holds "hd".
  static constexpr std::array<Weight, 8> kWeights{{
      {"2160", 45}, {"4k", 45}, {"uhd", 40 + 28}, {"1080", 38}, {"hd", 28}, {"720", 24}, {"480", 12}, {"360", 4}}};
  // Same length and type but no quality word, so subtracting it leaves the word's own weight.
  const auto plain = score_naming("");
  for (const auto& [word, added] : kWeights) {
    EXPECT_EQ(score_naming(word) - plain, added) << word;
  }
}

TEST(CaptureScore, BitRateKeysFallThroughInOrder) {
  // The score of a query against the same URL whose query is padding of the same length.
  const auto bonus = [](std::string_view query, std::optional<std::string_view> page = std::nullopt) {
    const std::string prefix = "https://e.example/v.m3u8?";
    return score_capture_url(prefix + std::string(query), page) -
           score_capture_url(prefix + std::string(query.size(), 'q'), page);
  };
  EXPECT_EQ(bonus("bandwidth=2500000"), 25);
  // 99999999 / 100000 would be 999, so this shows the cap of 80. With a Youku page the cap is 40.
  EXPECT_EQ(bonus("bandwidth=99999999"), 80);
  EXPECT_EQ(bonus("bandwidth=99999999", "https://youku.com/v"), 40);
  // A value without leading digits, or with more digits than a 64-bit integer holds as in the last
  // case, passes the search on to `bw`, giving 3000000 / 100000 = 30. A plain 0 is a valid number,
  // so it ends the search with no bonus.
  EXPECT_EQ(bonus("bandwidth=abc&bw=3000000"), 30);
  EXPECT_EQ(bonus("bandwidth=0&bw=3000000"), 0);
  EXPECT_EQ(bonus("bandwidth=99999999999999999999999&bw=3000000"), 30);
}

TEST(CaptureScore, PenaltiesCountEveryWord) {
  // The runs of "x" are as long as "preview" and "ads", so the length part cancels out and the 240
  // is the sum of both penalties.
  const auto plain = score_capture_url("https://e.example/a/xxxxxxx/xxx/v.mp4", std::nullopt);
  EXPECT_EQ(score_capture_url("https://e.example/a/preview/ads/v.mp4", std::nullopt), plain - 240);
  const auto shorts = score_capture_url("https://e.example/shorts/v.mp4", std::nullopt);
  EXPECT_EQ(shorts, score_capture_url("https://e.example/xxxxxx/v.mp4", std::nullopt) - 60);
}

TEST(CaptureScore, YoukuModeWordsOverlap) {
  // No page is passed, so the site name in the media URL's own host has to bring in these weights.
  // One file name can match several words at once, and the expected values are the net sums.
  const auto base = score_capture_url("https://e.youku.example/xxxx.m3u8", std::nullopt);
  EXPECT_EQ(score_capture_url("https://e.youku.example/avc1.m3u8", std::nullopt), base + 80);
  EXPECT_EQ(score_capture_url("https://e.youku.example/hevc2160xxxx.m3u8", std::nullopt) -
                score_capture_url("https://e.youku.example/xxxxxxxxxxxx.m3u8", std::nullopt),
            -115);
}

TEST(CaptureScore, PickBestPrefersTheLastOfEqualScores) {
  EXPECT_EQ(pick_best_media_url({}, std::nullopt), std::nullopt);
  // Neither entry qualifies: one is a script, the other has a media ending but is not an HTTP
  // address.
  const std::array<std::string, 2> none = {"https://e.example/a.js", "ftp://e.example/v.mp4"};
  EXPECT_EQ(pick_best_media_url(none, std::nullopt), std::nullopt);
  const std::array<std::string, 3> equal = {"https://e.example/a.mp4", "https://e.example/b.css",
                                            "https://e.example/b.mp4"};
  EXPECT_EQ(pick_best_media_url(equal, std::nullopt), "https://e.example/b.mp4");
}

TEST(CaptureScore, SortPutsBetterAndLongerFirst) {
  std::vector<records::CapturedMedia> captures(3);
  captures[0].media_url = "https://e.example/a.m3u8";
  captures[1].media_url = "https://e.example/1080/b.mp4";
  captures[2].media_url = "https://e.example/bb.m3u8";
  // The MP4 scores 60 + 38 + 28 / 8 = 101. The two HLS URLs have 24 and 25 bytes, which both give
  // 35 + 3 = 38, and they share a rank, so the longer one goes first.
  sort_captures_by_priority(captures);
  EXPECT_EQ(captures[0].media_url, "https://e.example/1080/b.mp4");
  EXPECT_EQ(captures[1].media_url, "https://e.example/bb.m3u8");
  EXPECT_EQ(captures[2].media_url, "https://e.example/a.m3u8");
  EXPECT_EQ(compare_capture_priority(captures[1], captures[1]), std::weak_ordering::equivalent);
}

TEST(CaptureScore, TiesFallToRankThenBytes) {
  const auto entry = [](std::string media_url) {
    records::CapturedMedia capture;
    capture.media_url = std::move(media_url);
    return capture;
  };
  // Equal scores, ranks and lengths: ascending byte order decides.
  EXPECT_EQ(compare_capture_priority(entry("https://e.example/b.m3u8"), entry("https://e.example/a.m3u8")),
            std::weak_ordering::greater);
  // Equal scores and lengths, different ranks: "master" ranks 0 against the plain ".mp4?" rank 3.
  const auto master = entry("https://e.example/master?format=mp4");
  const auto plain = entry("https://e.example/xxxxxx?format=mp4");
  // The rank is consulted after a tie in score, so this must hold for the next checks to mean
  // anything.
  ASSERT_EQ(score_capture_url(master.media_url, std::nullopt), score_capture_url(plain.media_url, std::nullopt));
  EXPECT_EQ(compare_capture_priority(master, plain), std::weak_ordering::less);
  EXPECT_EQ(compare_capture_priority(plain, master), std::weak_ordering::greater);
}

}  // namespace
}  // namespace vd::engine::browser
