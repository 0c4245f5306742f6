#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/config.h"
#include "engine/intelligence/intelligence_engine.h"
#include "extractor_fixture.h"

namespace vd::engine::extractors {
namespace {

using intelligence::make_intelligence_engine;

class Analyser : public ExtractorTest {
 protected:
  app::Result<intelligence::ResolvedMedia> resolve(const std::string& url, std::vector<std::string> captured = {}) {
    return make_intelligence_engine().resolve(url, captured, settings_, {});
  }

  app::AppConfig settings_{};
};

TEST_F(Analyser, HoldsThePageExtractorsInPriorityOrder) {
  const auto engine = make_intelligence_engine();
  std::vector<std::string_view> names;
  for (const auto& extractor : engine.extractors()) {
    names.push_back(extractor->name());
  }
  EXPECT_EQ(names, (std::vector<std::string_view>{"direct-media", "script-json", "json-ld", "html-scrape"}));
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

TEST_F(Analyser, PageWithoutMediaFailsWithOneSentence) {
  host_.put("/watch/1", fixture("html_title_only.html"));
  const auto media = resolve(host_.url("/watch/1"));
  ASSERT_FALSE(media);
  EXPECT_EQ(media.error(), app::AppError::other("No downloadable video found on this page."));
}

}  // namespace
}  // namespace vd::engine::extractors
