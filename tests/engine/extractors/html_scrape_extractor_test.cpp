/*
 * Follows a page's text on its way to a list of streams. The HtmlText tests cover decoding, and
 * the HtmlCandidates tests cover cleaning, ranking and resolving the URLs found, all without a
 * network. The HtmlScrapeExtract tests then fetch pages from host_ and check titles, streams,
 * strategy, cookies and errors. Those tests change context_ as they go, so later steps of a test
 * still see the captured URLs, cookies file or proxy set earlier.
 */
#include "engine/extractors/html_scrape_extractor.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/extractors/html_candidates.h"
#include "engine/extractors/html_text.h"
#include "extractor_fixture.h"
#include "support/silent_server.h"
#include "support/temp_dir.h"

namespace vd::engine::extractors {
namespace {

using intelligence::MediaStream;
using intelligence::StreamProtocol;
using records::DownloadStrategy;
using namespace std::chrono_literals;

struct TextCase {
  std::string_view in;
  std::string_view out;
};

// The ampersand rule has to come last and must not look again at its own output. That is why
// &amp;lt; ends as &lt; and not as a bare angle bracket, and &amp;amp; loses only one level.
// Entities outside the rules, such as &nbsp; and &#x27;, pass through unchanged.
TEST(HtmlText, EntitiesDecodeOncePerRuleInOrder) {
  constexpr std::array<TextCase, 5> cases = {{
      {"&lt;b&gt; &quot;q&#34; &#39;a&apos;", R"(<b> "q" 'a')"},
      {"&amp;lt;", "&lt;"},
      {"&amp;amp;", "&amp;"},
      {"&nbsp;&#x27;", "&nbsp;&#x27;"},
      {"&&amp;", "&&"},
  }};
  for (const auto& c : cases) {
    EXPECT_EQ(decode_html_entities(std::string(c.in)), c.out) << c.in;
  }
}

TEST(HtmlText, ScriptEscapesAsWritten) {
  constexpr std::array<TextCase, 4> cases = {{
      {R"(https:\/\/h.test\u002Fa?x=1\u0026y\u003D2&amp;z)", "https://h.test/a?x=1&y=2&z"},
      {R"(\u002f\u003d)", R"(\u002f\u003d)"},
      {R"(\\/)", R"(\/)"},
      {R"(\u0026amp;)", "&"},
  }};
  for (const auto& c : cases) {
    EXPECT_EQ(unescape_json_escapes(std::string(c.in)), c.out) << c.in;
  }
  // The question mark escape is taken in both cases, 003f and 003F. The entity loses one level
  // only, so &amp;quot; stops at &quot;.
  EXPECT_EQ(normalized_page_text(R"(a\u003fb\u003Fc&amp;quot;)"), "a?b?c&quot;");
}

// The order of trimming shows in the two quote cases. Double quotes are stripped from the end
// before single quotes, so a tail of '" goes completely, while a tail of "' keeps its double
// quote. An escaped quote inside the text ends the URL, which drops \"more.
TEST(HtmlCandidates, CleaningOfRawMatches) {
  constexpr std::array<TextCase, 7> cases = {{
      {"  https://h.test/a.mp4\\\\ ", "https://h.test/a.mp4"},
      {R"(https://h.test/a.mp4'")", "https://h.test/a.mp4"},
      {R"(https://h.test/a.mp4"')", "https://h.test/a.mp4\""},
      {R"(https://h.test/a.mp4\"more)", "https://h.test/a.mp4"},
      {R"(https:\/\/h.test\/b.mp4)", "https://h.test/b.mp4"},
      {"\\", ""},
      {"   ", ""},
  }};
  for (const auto& c : cases) {
    CandidateList list;
    add_media_candidate(list, c.in);
    // An empty expected text means that nothing is added, not that an empty string is listed.
    EXPECT_EQ(list.items(), c.out.empty() ? std::vector<std::string>{} : std::vector<std::string>{std::string(c.out)})
        << c.in;
  }
  // The two raw texts differ by a trailing backslash, so the duplicate can only be noticed after
  // cleaning.
  CandidateList list;
  add_media_candidate(list, "https://h.test/a.mp4");
  add_media_candidate(list, "https://h.test/a.mp4\\");
  EXPECT_EQ(list.size(), 1U) << "a URL found twice is listed once";
}

// Whatever stands before the suffix is free, as in r3---sn-abc, but the bare domain alone does not
// match.
TEST(HtmlCandidates, VideoCdnHosts) {
  EXPECT_TRUE(is_video_cdn_host("customer-x.cloudflarestream.com"));
  EXPECT_TRUE(is_video_cdn_host("r3---sn-abc.googlevideo.com"));
  EXPECT_TRUE(is_video_cdn_host("v16.tiktokcdn.com"));
  EXPECT_TRUE(is_video_cdn_host("media.brightcovecdn.com"));
  EXPECT_FALSE(is_video_cdn_host("brightcovecdn.com")) << "the suffix needs a label in front";
  EXPECT_FALSE(is_video_cdn_host("www.example.test"));
}

TEST(HtmlCandidates, RankingKeys) {
  const std::string page = "https://www.example.test/watch/1";
  // Adds the URLs in the given order, which stands for the order of discovery that equal keys have
  // to keep.
  const auto ranked = [&](std::vector<std::string> urls) {
    CandidateList list;
    for (auto& url : urls) {
      list.add(std::move(url));
    }
    rank_html_candidates(list, page);
    return list.items();
  };
  EXPECT_EQ(ranked({"https://www.example.test/hls/master.m3u8", "https://x.googlevideo.com/v.mp4"}),
            (std::vector<std::string>{"https://x.googlevideo.com/v.mp4", "https://www.example.test/hls/master.m3u8"}))
      << "a video-CDN host first";
  EXPECT_EQ(ranked({"https://www.example.test/hls/long/master.m3u8", "https://WWW.example.test/hls/a.m3u8"}),
            (std::vector<std::string>{"https://WWW.example.test/hls/a.m3u8",
                                      "https://www.example.test/hls/long/master.m3u8"}))
      << "the shorter of two manifests on the page's host";
  EXPECT_EQ(ranked({"https://cdn.test/v.mp4", "https://cdn.test/get?f=a.m3u8"}),
            (std::vector<std::string>{"https://cdn.test/get?f=a.m3u8", "https://cdn.test/v.mp4"}))
      << "a query naming .m3u8 counts as a manifest";
  EXPECT_EQ(ranked({"https://cdn.test/b.webm", "https://cdn.test/a.webm"}),
            (std::vector<std::string>{"https://cdn.test/b.webm", "https://cdn.test/a.webm"}))
      << "equal keys keep their order of discovery";
  EXPECT_EQ(ranked({"https://cdn.test/b.webm", "not a url/x.mp4"}),
            (std::vector<std::string>{"not a url/x.mp4", "https://cdn.test/b.webm"}))
      << "a URL that does not parse has no host but stays";
}

// The list is compared unsorted, so this pins the ranking of the three URLs as well as their
// decoding.
TEST(HtmlCandidates, EscapedUrlsAndQuotes) {
  const auto list = html_media_candidates(fixture("html_escapes.html"), "https://www.example.test/p", {});
  EXPECT_EQ(list.items(), (std::vector<std::string>{"https://media.example.test/play/clip.mp4?token=a&sig=b",
                                                    "https://media.example.test/live/stream.flv",
                                                    "https://media.example.test/enc/movie.webm?a=1&b=2"}));
}

TEST(HtmlCandidates, RelativePathsResolveAgainstThePage) {
  auto list = html_media_candidates(fixture("html_relative.html"), "http://site.example.test/a/b/page.html", {});
  auto urls = list.items();
  // Sorting takes the ranking out of the comparison, which leaves only the resolved addresses to
  // check.
  std::ranges::sort(urls);
  EXPECT_EQ(urls, (std::vector<std::string>{"http://media.example.test/other.mp4",
                                            "http://site.example.test/a/b/x.webm",
                                            "http://site.example.test/a/b/x/y.mp4",
                                            "http://site.example.test/a/up.mp4",
                                            "http://site.example.test/v/x.mp4"}))
      << "a bare name without a slash is dropped";
  // The same page gives nothing without a valid page URL, so each of the five URLs above depends
  // on it, even the one on another host.
  EXPECT_TRUE(html_media_candidates(fixture("html_relative.html"), "not a page url", {}).empty())
      << "relative values need a page URL that parses";
}

class HtmlScrapeExtract : public ExtractorTest {
 protected:
  // Takes a path on host_, not a full URL. The page has to be put there first, or the fetch ends
  // in a 404 error.
  app::Result<intelligence::ResolvedMedia> extract(const std::string& path) {
    return HtmlScrapeExtractor().extract(host_.url(path), context_, {});
  }
};

TEST_F(HtmlScrapeExtract, ResultFromThePage) {
  const HtmlScrapeExtractor extractor;
  EXPECT_EQ(extractor.name(), "html-scrape");
  EXPECT_EQ(extractor.priority(), 80);
  EXPECT_TRUE(extractor.can_handle("https://www.example.test/", context_));
  // A URL without a scheme is refused.
  EXPECT_FALSE(extractor.can_handle("www.example.test/", context_));

  host_.put("/a/b/page.html", fixture("html_escapes.html"));
  const auto media = extract("/a/b/page.html");
  ASSERT_TRUE(media) << media.error().display();
  const auto page_url = host_.url("/a/b/page.html");
  EXPECT_EQ(media->title, "Fish & Chips") << "the title is decoded twice";
  EXPECT_EQ(media->thumbnail, "https://img.example.test/thumb.jpg?w=1&amp;h=2") << "the thumbnail is not decoded";
  EXPECT_EQ(media->resolver, "html-scrape");
  EXPECT_EQ(media->source_url, page_url);
  EXPECT_EQ(media->strategy, DownloadStrategy::Native);
  ASSERT_EQ(media->streams.size(), 3U);
  // The page's own URL travels with the stream as its Referer header.
  EXPECT_EQ(media->streams[0], (MediaStream{.format_id = "html-0",
                                            .url = "https://media.example.test/play/clip.mp4?token=a&sig=b",
                                            .protocol = StreamProtocol::Progressive,
                                            .ext = "mp4",
                                            .label = "HTML extracted",
                                            .headers = {{"Referer", page_url}}}));
  EXPECT_EQ(media->streams[2].protocol, StreamProtocol::WebM);
  EXPECT_EQ(media->streams[2].ext, "webm");
}

// The path decides the kind here, so master.m3u8?f=.mp4 is HLS in spite of its query. The page
// names the .ts URL before the .mpd one, yet DASH is expected second, because ranking moves
// manifests ahead of plain files. A .ts URL is Progressive with ext mp4, where
// direct_media_protocol() would give MpegTs.
TEST_F(HtmlScrapeExtract, ProtocolsExtensionsAndStrategy) {
  host_.put("/mixed", R"(<video src="https://cdn.test/a/master.m3u8?f=.mp4"></video> https://cdn.test/seg.ts?x.mp4)"
                      R"( "url":"https://cdn.test/d/manifest.mpd")");
  const auto media = extract("/mixed");
  ASSERT_TRUE(media) << media.error().display();
  std::vector<std::pair<StreamProtocol, std::string>> kinds;
  for (const auto& stream : media->streams) {
    // A stream without an extension would show up as an empty string and fail the comparison.
    kinds.emplace_back(stream.protocol, stream.ext.value_or(""));
  }
  EXPECT_EQ(kinds, (std::vector<std::pair<StreamProtocol, std::string>>{{StreamProtocol::Hls, "m3u8"},
                                                                         {StreamProtocol::Dash, "mpd"},
                                                                         {StreamProtocol::Progressive, "mp4"}}));
  // The direct extractor chooses yt-dlp for a DASH URL even when it is unavailable; here a DASH
  // stream among the others does not.
  EXPECT_EQ(media->strategy, DownloadStrategy::Native) << "HLS and DASH without yt-dlp";
  install_ytdlp();
  EXPECT_EQ(extract("/mixed")->strategy, DownloadStrategy::YtDlp);

  // yt-dlp is still installed from the step above, so this covers a page whose only stream is
  // DASH.
  host_.put("/dash", R"("video_url": "https://cdn.test/d/only.mpd")");
  EXPECT_EQ(extract("/dash")->strategy, DownloadStrategy::YtDlp);
}

TEST_F(HtmlScrapeExtract, CapturedUrlsFollowAndTitleFallsBack) {
  host_.put("/title-only", fixture("html_title_only.html"));
  EXPECT_EQ(extract("/title-only").error(), app::AppError::other("No media URLs found in page HTML"));

  // Three captures give two streams, because the repeated URL is listed once. The second has no
  // media extension but is kept, and falls back to Progressive and mp4.
  context_.captured_urls = {"https://cdn.test/cap/one.m3u8", "https://cdn.test/cap/two", "https://cdn.test/cap/one.m3u8"};
  const auto media = extract("/title-only");
  ASSERT_TRUE(media);
  EXPECT_EQ(media->title, "From <og>") << "a blank title element gives way to og:title";
  ASSERT_EQ(media->streams.size(), 2U);
  EXPECT_EQ(media->streams[0].format_id, "html-0");
  EXPECT_EQ(media->streams[1], (MediaStream{.format_id = "html-1",
                                            .url = "https://cdn.test/cap/two",
                                            .protocol = StreamProtocol::Progressive,
                                            .ext = "mp4",
                                            .label = "HTML extracted",
                                            .headers = {{"Referer", host_.url("/title-only")}}}));

  // The captured URLs are still set, so this step checks the default title and not whether the
  // link was found.
  host_.put("/untitled", R"(<a href="/v/x.mp4">x</a>)");
  EXPECT_EQ(extract("/untitled")->title, "Web Video");
}

TEST_F(HtmlScrapeExtract, CookiesFromTheCookiesFile) {
  host_.put("/p", R"(<source src="/v/x.mp4">)");
  ASSERT_TRUE(extract("/p"));
  EXPECT_EQ(host_.last_header("Cookie"), std::nullopt) << "no cookies file set";

  const auto cookies = dir_ / "cookies.txt";
  test::write_file(cookies, "127.0.0.1\tFALSE\t/\tFALSE\t0\tsid\tabc\nother.test\tFALSE\t/\tFALSE\t0\tx\ty\n");
  context_.cookies_file = cookies;
  ASSERT_TRUE(extract("/p"));
  EXPECT_EQ(host_.last_header("Cookie"), "sid=abc");
}

// The raw request shows what the server library would hide: an empty Cookie header (the cookies file holds no
// line for the host), and no other header of the extractor's own.
TEST_F(HtmlScrapeExtract, RequestCarriesOnlyTheCookieHeader) {
  const auto cookies = dir_ / "cookies.txt";
  test::write_file(cookies, "# Netscape HTTP Cookie File\nother.test\tFALSE\t/\tFALSE\t0\tsid\tx\n");
  context_.cookies_file = cookies;
  context_.user_agent = "context agent";
  test::SilentServer server;
  // The server never answers, so this deadline is what ends the extraction. It has to leave enough
  // time for the request to be sent, since received() is read afterwards.
  const auto deadline = platform::CancelToken().with_deadline(platform::CancelToken::Clock::now() + 300ms);
  EXPECT_EQ(HtmlScrapeExtractor().extract(server.url("/page"), context_, deadline).error().kind(),
            app::ErrorKind::Http);
  const std::string request = server.received();
  // The line breaks on both sides make this match a whole header line with nothing after the
  // colon.
  EXPECT_NE(request.find("\r\nCookie:\r\n"), std::string::npos) << request;
  EXPECT_NE(request.find("\r\nUser-Agent: context agent\r\n"), std::string::npos) << request;
  EXPECT_EQ(request.find("Referer"), std::string::npos) << request;
  EXPECT_EQ(request.find("Accept-Language"), std::string::npos) << request;
}

// No page is put on the host, so /missing gets the 404 answer that PageHost gives for unknown
// paths.
TEST_F(HtmlScrapeExtract, FetchFailures) {
  EXPECT_EQ(extract("/missing").error(), app::AppError::other("Page fetch failed (HTTP 404 Not Found)"));
  // The path /p has no answer either, so a request that went out would end in a 404 message.
  // Getting the proxy message instead shows that the proxy is checked first.
  context_.proxy = "http://[bad";
  const auto refused = extract("/p");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().payload().starts_with("Invalid proxy: ")) << refused.error().display();
}

}  // namespace
}  // namespace vd::engine::extractors
