#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/config.h"
#include "engine/intelligence/intelligence_engine.h"
#include "extractor_fixture.h"
#include "support/fake_ytdlp.h"

namespace vd::engine::extractors {
namespace {

using intelligence::make_intelligence_engine;

// yt-dlp is a stand-in that knows none of the test pages, as the real one would say of a page without media. Its
// line names a fixed address: the messages' rules look for numbers such as 403 and 412, which a random port holds.
class Analyser : public ExtractorTest {
 protected:
  Analyser() { ytdlp_.install("echo \"ERROR: Unsupported URL: http://page.example.test/watch/1\" >&2\nexit 1"); }

  app::Result<intelligence::ResolvedMedia> resolve(const std::string& url, std::vector<std::string> captured = {}) {
    return make_intelligence_engine().resolve(url, captured, settings_, {});
  }

  app::AppConfig settings_{};
  test::FakeYtdlp ytdlp_{dir_.path()};
};

TEST_F(Analyser, HoldsTheFiveExtractorsInPriorityOrder) {
  const auto engine = make_intelligence_engine();
  std::vector<std::string_view> names;
  for (const auto& extractor : engine.extractors()) {
    names.push_back(extractor->name());
  }
  EXPECT_EQ(names, (std::vector<std::string_view>{"direct-media", "yt-dlp-plugin", "script-json", "json-ld",
                                                  "html-scrape"}));
}

TEST_F(Analyser, UnknownSitePageIsReadByTheHtmlScrapeFirst) {
  host_.put("/watch/1", fixture("jsonld_video_object.html"));
  const auto media = resolve(host_.url("/watch/1"));
  ASSERT_TRUE(media) << media.error().display();
  EXPECT_EQ(media->resolver, "html-scrape");
  ASSERT_EQ(media->streams.size(), 1U);
  EXPECT_EQ(media->streams[0].url, "https://media.example.test/talks/rivers.mp4");
  EXPECT_EQ(media->title, "A talk about rivers");
}

TEST_F(Analyser, CapturedMediaGoesStraightToTheDirectExtractor) {
  host_.put("/watch/1", fixture("html_title_only.html"));
  const auto media = resolve(host_.url("/watch/1"), {"https://cdn.example.test/v/1080/clip.mp4"});
  ASSERT_TRUE(media) << media.error().display();
  EXPECT_EQ(media->resolver, "direct-media");
  EXPECT_EQ(media->title, "1");
}

// yt-dlp runs last for an unknown site, so its line is the one the sentence is made from.
TEST_F(Analyser, PageWithoutMediaFailsWithOneSentence) {
  host_.put("/watch/1", fixture("html_title_only.html"));
  const auto media = resolve(host_.url("/watch/1"));
  ASSERT_FALSE(media);
  EXPECT_EQ(media.error(), app::AppError::other("This link is not supported. Try a direct video link, or open the "
                                                "page in Browser Probe."))
      << media.error().debug();
  EXPECT_EQ(ytdlp_.recorded_args().back(), host_.url("/watch/1"));
}

// Every page extractor reads the page in turn; after the first they find its connection open.
TEST_F(Analyser, TheFetchesOfOneAnalysisShareOneConnection) {
  host_.put("/watch/1", fixture("html_title_only.html"));
  ASSERT_FALSE(resolve(host_.url("/watch/1")));
  EXPECT_EQ(host_.requests(), 3) << "script-json, json-ld and html-scrape";
  EXPECT_EQ(host_.connections(), 1);

  ASSERT_FALSE(resolve(host_.url("/watch/1")));
  EXPECT_EQ(host_.connections(), 2) << "another analysis has connections of its own";
}

}  // namespace
}  // namespace vd::engine::extractors
