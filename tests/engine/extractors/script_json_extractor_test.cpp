/*
 * Runs the reader of JSON page state held in script tags, first in pieces and then as a whole
 * extractor. The free-function tests cover the media URL check, the base64 decoder and
 * page_candidates, which feeds the values from page_state_values into collect_json_strings. The
 * fixture tests serve a page from host_, run ScriptJsonExtractor on it with context_ and compare
 * the title, strategy and streams. Captured URLs reach the extractor through context_, so a test
 * has to set them before it extracts.
 */
#include "engine/extractors/script_json_extractor.h"

#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "extractor_fixture.h"

namespace vd::engine::extractors {
namespace {

using intelligence::MediaStream;
using intelligence::StreamProtocol;
using records::DownloadStrategy;

// Gathers the candidates of all state values in one list, so the result shows the order of
// discovery across the page as well as inside one value.
std::vector<std::string> page_candidates(std::string_view page) {
  CandidateList list;
  for (const auto& value : page_state_values(page)) {
    collect_json_strings(value, list);
  }
  return list.items();
}

TEST(ScriptMediaUrl, HttpTextsWithAMediaMarker) {
  struct Case {
    std::string_view text;
    bool media;
  };
  constexpr std::array<Case, 9> cases = {{
      {"https://cdn.example.test/a.MP4", true},
      {"HTTP://cdn.example.test/live.m3u8?x", true},
      {"https://cdn.example.test/d.mpd", true},
      {"https://cdn.example.test/w.webm", true},
      {"https://cdn.example.test/play/12345", true},
      {"https://cdn.example.test/get?mime=video%2Fmp4", true},
      {"https://cdn.example.test/v/30080.m4s", false},
      {"//cdn.example.test/a.mp4", false},
      {"http", false},
  }};
  for (const auto& c : cases) {
    EXPECT_EQ(is_script_media_url(c.text), c.media) << c.text;
  }
}

TEST(ScriptJsonAtob, StrictBase64OfUtf8Json) {
  // {"u":"https://e.test/a.mp4"}
  const std::string good = "eyJ1IjoiaHR0cHM6Ly9lLnRlc3QvYS5tcDQifQ==";
  // Spaces around the payload are dropped before the strict check, so they do not count as bad
  // characters.
  const auto value = decode_atob_payload("  " + good + " ");
  ASSERT_TRUE(value);
  EXPECT_EQ(value->at("u"), "https://e.test/a.mp4");

  struct Case {
    std::string_view text;
    std::string_view why;
  };
  // The first row differs from the good text only in its last letter. Before == that letter
  // carries two bits of data and four that must be zero: Q is 16, 010000, and passes, while R is
  // 17, 010001, and leaves a one behind.
  constexpr std::array<Case, 6> refused = {{
      {"eyJ1IjoiaHR0cHM6Ly9lLnRlc3QvYS5tcDQifR==", "stray bits in the last character"},
      {"eyJ1IjoiaHR0cHM6Ly9lLnRlc3QvYS5tcDQifQ", "padding left out"},
      {"eyJ1=IjoiaHR0cHM6Ly9lLnRlc3QvYS5tcDQifQ=", "padding inside"},
      {"eyJ1IjoiaHR0cHM6Ly9lLnRlc3QvYS5tcDQifQ===", "three pad characters"},
      {"eyJ1Ijoi6S5tcDQifQ==", "bytes that are not UTF-8"},
      {"aGVsbG8gd29ybGQ=", "text that is not JSON"},
  }};
  for (const auto& c : refused) {
    EXPECT_FALSE(decode_atob_payload(c.text)) << c.why;
  }
}

TEST(ScriptJsonPage, PatternFamilies) {
  EXPECT_TRUE(page_candidates(fixture("script_playinfo_segments.html")).empty())
      << "segment files (.m4s) are not media URLs";
  EXPECT_EQ(page_candidates(fixture("script_playinfo_mp4.html")),
            std::vector<std::string>{"https://cdn.example.test/p/whole.mp4?sig=1"});
  EXPECT_EQ(page_candidates(fixture("script_key_order.html")),
            (std::vector<std::string>{"https://media.example.test/a/stream.mp4",
                                      "https://media.example.test/v/stream.mp4"}))
      << "object members are walked in key order: audio before video";
  EXPECT_EQ(page_candidates(fixture("script_next_data.html")),
            std::vector<std::string>{"https://media.example.test/hls/master.m3u8"})
      << "the script tag counts; the object literal with unquoted keys is passed over";
  EXPECT_EQ(page_candidates(fixture("script_atob.html")),
            std::vector<std::string>{"https://media.example.test/atob/clip.mp4"})
      << "only the canonical, padded, UTF-8 payload counts";
}

TEST(ScriptJsonPage, DeeplyNestedStateDoesNotExhaustTheStack) {
  constexpr std::size_t depth = 1'000'000;
  // Key a holds the array nested a million deep, and b a plain string beside it. Getting both
  // URLs, deep before shallow, shows that the walk reaches the bottom and still comes back for the
  // next member.
  std::string page = R"(<script>window.__playinfo__ = {"a":)";
  page.append(depth, '[');
  page += R"("https://cdn.example.test/deep.mp4")";
  page.append(depth, ']');
  page += R"(,"b":"https://cdn.example.test/shallow.mp4"};</script>)";
  EXPECT_EQ(page_candidates(page), (std::vector<std::string>{"https://cdn.example.test/deep.mp4",
                                                             "https://cdn.example.test/shallow.mp4"}));
}

class ScriptJsonExtract : public ExtractorTest {
 protected:
  app::Result<intelligence::ResolvedMedia> extract_fixture(const std::string& name) {
    // The page has to be on the host before the extractor asks for its URL.
    host_.put("/page/" + name, fixture(name));
    return ScriptJsonExtractor().extract(host_.url("/page/" + name), context_, {});
  }
};

TEST_F(ScriptJsonExtract, ResultFromThePageState) {
  const ScriptJsonExtractor extractor;
  EXPECT_EQ(extractor.name(), "script-json");
  EXPECT_EQ(extractor.priority(), 85);
  EXPECT_TRUE(extractor.can_handle("http://x", context_));
  EXPECT_FALSE(extractor.can_handle("ftp://x.test/a.mp4", context_));

  const auto media = extract_fixture("script_key_order.html");
  ASSERT_TRUE(media) << media.error().display();
  const auto page_url = host_.url("/page/script_key_order.html");
  EXPECT_EQ(media->title, "Key order");
  EXPECT_EQ(media->thumbnail, "https://img.example.test/p.jpg?a=1&amp;b=2");
  EXPECT_EQ(media->resolver, "script-json");
  EXPECT_EQ(media->source_url, page_url);
  EXPECT_EQ(media->strategy, DownloadStrategy::Native);
  ASSERT_EQ(media->streams.size(), 2U);
  // Fields not named here take their defaults, so the comparison also fails if the extractor
  // starts to fill in others, such as a width.
  EXPECT_EQ(media->streams[0], (MediaStream{.format_id = "script-0",
                                            .url = "https://media.example.test/a/stream.mp4",
                                            .protocol = StreamProtocol::Progressive,
                                            .ext = "mp4",
                                            .label = "Script JSON",
                                            .headers = {{"Referer", page_url}}}))
      << "equal scores keep their order of discovery";
  EXPECT_EQ(media->streams[1].format_id, "script-1");
}

TEST_F(ScriptJsonExtract, FailuresAndTitleFallback) {
  EXPECT_EQ(extract_fixture("script_playinfo_segments.html").error(),
            app::AppError::other("No media URLs in page scripts"));
  host_.put("/gone", "", "text/html", 410);
  EXPECT_EQ(ScriptJsonExtractor().extract(host_.url("/gone"), context_, {}).error(),
            app::AppError::other("Page fetch failed (HTTP 410 Gone)"));
  // The page has no title element, which is what brings out the fallback title.
  host_.put("/plain", R"(<p>x</p><script>window.__playinfo__ = {"u":"https://e.test/v/a.mpd"};</script>)");
  const auto dash = ScriptJsonExtractor().extract(host_.url("/plain"), context_, {});
  ASSERT_TRUE(dash);
  EXPECT_EQ(dash->title, "Web Video");
  EXPECT_EQ(dash->strategy, DownloadStrategy::YtDlp) << "DASH only, even without yt-dlp";
}

TEST_F(ScriptJsonExtract, CapturedUrlsJoinAndTheChosenOneWins) {
  // The .m3u8 capture is chosen and replaces the page's own two URLs, which is why one stream is
  // left. The .js capture plays no part.
  context_.captured_urls = {"https://cdn.example.test/cap/1080/best.m3u8", "https://cdn.example.test/x.js"};
  const auto media = extract_fixture("script_key_order.html");
  ASSERT_TRUE(media);
  ASSERT_EQ(media->streams.size(), 1U);
  EXPECT_EQ(media->streams[0].url, "https://cdn.example.test/cap/1080/best.m3u8");
  EXPECT_EQ(media->streams[0].protocol, StreamProtocol::Hls);

  // Once a capture is chosen, the page's URLs do not come back as a fallback, even when the
  // capture itself is then refused.
  context_.captured_urls = {"https://cdn.example.test/cap/clip.m4v"};
  EXPECT_EQ(extract_fixture("script_key_order.html").error(), app::AppError::other("No media URLs in page scripts"))
      << "the chosen capture is no script media URL, so nothing is left";
}

TEST_F(ScriptJsonExtract, UnchosenCapturesAreSortedByScore) {
  // This capture is not media, so none is chosen and the page's URLs stay. They are found as
  // a.m3u8, b.mp4, a.m3u8 and come out as b.mp4, a.m3u8: the repeat goes and the higher score
  // moves to the front.
  context_.captured_urls = {"https://cdn.example.test/x.js"};
  host_.put("/p", R"(<script>window.__INITIAL_STATE__ = {"a":"https://e.test/a.m3u8","b":"https://e.test/b.mp4",)"
                  R"("c":"https://e.test/a.m3u8"};</script>)");
  const auto media = ScriptJsonExtractor().extract(host_.url("/p"), context_, {});
  ASSERT_TRUE(media);
  ASSERT_EQ(media->streams.size(), 2U) << "a URL listed twice gives one stream";
  EXPECT_EQ(media->streams[0].url, "https://e.test/b.mp4");
  EXPECT_EQ(media->streams[1].url, "https://e.test/a.m3u8");
}

}  // namespace
}  // namespace vd::engine::extractors
