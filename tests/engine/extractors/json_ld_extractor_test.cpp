/*
 * Checks how media URLs are gathered from a page's JSON-LD blocks and turned into streams. The
 * JsonLdPage tests call the collector on page text alone, while the JsonLdExtract tests fetch the
 * page from host_ and add titles, captured URLs and the choice of strategy. That choice depends on
 * whether yt-dlp answers, so the last test makes it hang and checks that the token still ends the
 * wait.
 */
#include "engine/extractors/json_ld_extractor.h"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "extractor_fixture.h"
#include "support/fake_tool.h"

namespace vd::engine::extractors {
namespace {

using namespace std::chrono_literals;
using intelligence::MediaStream;
using intelligence::StreamProtocol;

// Runs the collector only, without a fetch or captured URLs, and returns the URLs in the order
// found.
std::vector<std::string> page_candidates(std::string_view page) {
  CandidateList list;
  collect_jsonld_page(page, list);
  return list.items();
}

// There is no ranking at this stage: the .m3u8 of the second object stays last, behind the files
// of the first.
TEST(JsonLdPage, BlocksInPageOrderMembersInKeyOrder) {
  EXPECT_EQ(page_candidates(fixture("jsonld_video_object.html")),
            std::vector<std::string>{"https://media.example.test/talks/rivers.mp4"})
      << "the player page of embedUrl is no media URL";
  EXPECT_EQ(page_candidates(fixture("jsonld_two_objects.html")),
            (std::vector<std::string>{"https://media.example.test/one/main.mp4",
                                      "https://media.example.test/one/preview.webm",
                                      "https://media.example.test/two/main.m3u8"}));
  EXPECT_EQ(page_candidates(fixture("jsonld_broken_and_good.html")),
            (std::vector<std::string>{"https://media.example.test/good.mp4",
                                      "https://media.example.test/seg/0001.ts"}))
      << "the broken block is passed over; a URL in two blocks is listed once";
}

// A parser or walk that recurses per level would need a million stack frames here. The brackets
// balance, so the block is valid JSON and must not be skipped as broken: the contentUrl after the
// nested value still has to be found.
TEST(JsonLdPage, DeeplyNestedBlockDoesNotExhaustTheStack) {
  constexpr std::size_t depth = 1'000'000;
  std::string page = R"(<script type="application/ld+json">{"x":)";
  page.append(depth, '[');
  page.append(depth, ']');
  page += R"(,"contentUrl":"https://media.example.test/after.mp4"}</script>)";
  EXPECT_EQ(page_candidates(page), std::vector<std::string>{"https://media.example.test/after.mp4"});
}

class JsonLdExtract : public ExtractorTest {
 protected:
  // Serves the fixture under /page/ plus its name; the Referer check below rebuilds the same URL.
  app::Result<intelligence::ResolvedMedia> extract_fixture(const std::string& name) {
    host_.put("/page/" + name, fixture(name));
    return JsonLdExtractor().extract(host_.url("/page/" + name), context_, {});
  }
};

TEST_F(JsonLdExtract, StreamsFromStructuredData) {
  const JsonLdExtractor extractor;
  EXPECT_EQ(extractor.name(), "json-ld");
  EXPECT_EQ(extractor.priority(), 82);
  EXPECT_TRUE(extractor.can_handle("https://x", context_));
  EXPECT_FALSE(extractor.can_handle("HTTPS://x.test/", context_));

  const auto media = extract_fixture("jsonld_broken_and_good.html");
  ASSERT_TRUE(media) << media.error().display();
  const auto page_url = host_.url("/page/jsonld_broken_and_good.html");
  EXPECT_EQ(media->title, "Broken then good");
  EXPECT_EQ(media->resolver, "json-ld");
  EXPECT_EQ(media->strategy, records::DownloadStrategy::Native);
  ASSERT_EQ(media->streams.size(), 2U);
  EXPECT_EQ(media->streams[0], (MediaStream{.format_id = "jsonld-0",
                                            .url = "https://media.example.test/good.mp4",
                                            .protocol = StreamProtocol::Progressive,
                                            .ext = "mp4",
                                            .label = "JSON-LD",
                                            .headers = {{"Referer", page_url}}}));
  EXPECT_EQ(media->streams[1].protocol, StreamProtocol::Progressive) << "a .ts URL is a plain file here";
}

TEST_F(JsonLdExtract, CapturedMediaWhenThePageHasNone) {
  host_.put("/bare", "<title>Nothing</title>");
  EXPECT_EQ(JsonLdExtractor().extract(host_.url("/bare"), context_, {}).error(),
            app::AppError::other("No media in JSON-LD"));
  // The watch page among the captures is dropped, and numbering starts after that, so the playlist
  // gets jsonld-0.
  context_.captured_urls = {"https://www.example.test/watch", "https://cdn.example.test/live/index.m3u8"};
  const auto media = JsonLdExtractor().extract(host_.url("/bare"), context_, {});
  ASSERT_TRUE(media);
  ASSERT_EQ(media->streams.size(), 1U);
  EXPECT_EQ(media->streams[0].format_id, "jsonld-0");
  EXPECT_EQ(media->streams[0].protocol, StreamProtocol::Hls);
  EXPECT_EQ(media->strategy, records::DownloadStrategy::Native) << "HLS without yt-dlp";
  install_ytdlp();
  EXPECT_EQ(JsonLdExtractor().extract(host_.url("/bare"), context_, {})->strategy, records::DownloadStrategy::YtDlp);
}

// yt-dlp on the search path that never answers its version question holds the analysis only until its token trips.
TEST_F(JsonLdExtract, AYtdlpThatNeverAnswersHoldsTheAnalysisOnlyUntilItsToken) {
  // The script lies in the only folder on PATH, which is why sleep needs its full path. With exec,
  // sleep replaces the shell, so stopping the tool leaves no child process behind.
  test::write_script(dir_ / "bin", "yt-dlp", "exec /bin/sleep 60");
  host_.put("/page", fixture("jsonld_two_objects.html"));
  const auto cancel = platform::CancelToken().with_deadline(std::chrono::steady_clock::now() + 300ms);
  const auto started = std::chrono::steady_clock::now();
  const auto media = JsonLdExtractor().extract(host_.url("/page"), context_, cancel);
  // The limit of 10 s lies between the token's 300 ms and the 15 s of the question. A slow machine
  // still passes, but a token that is ignored does not.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s) << "the question alone may take 15 s";
  // Both an error and a result are accepted, because the token may trip before or after the
  // streams are ready. Only a result has a strategy to check.
  if (media) {
    EXPECT_EQ(media->strategy, records::DownloadStrategy::Native) << "a yt-dlp that did not answer is not used";
  }
}

}  // namespace
}  // namespace vd::engine::extractors
