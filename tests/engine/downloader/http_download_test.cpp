/*
 * Runs whole downloads against a server on the loopback interface and checks three things: the
 * returned path or error, the requests the server recorded and the files left in the folder. A
 * test registers content with a FileBehaviour that bends the server's answers, calls download and
 * compares. The output is named clip plus an extension, and an existing file of that name is
 * refused, so loops that download several times give each case its own extension or delete the
 * result before the next one. HttpRefererHeaders stands apart: it calls apply_referer_headers
 * directly, without a server.
 */
#include <array>
#include <string>

#include <gtest/gtest.h>

#include "app/logging.h"
#include "engine/downloader/http_partial_files.h"
#include "http_download_fixture.h"
#include "support/stray_bytes_server.h"

namespace vd::engine::downloader {
namespace {

using log::targets::kHttpDownloader;

// The smallest size that is split: with announced byte ranges 2,097,152 bytes go as four requests,
// while 2,097,151 bytes go as one stream.
constexpr std::uint64_t kTwoMiB = 2'097'152;

// Parallel ranges reach the server in no fixed order, so the list is sorted before it is compared.
// The order is that of text, not of numbers: "bytes=1048576-" comes before "bytes=524288-". A
// request without a Range header adds an empty string, so the length of the list is also the
// number of requests with that method.
std::vector<std::string> ranges_of(const std::vector<test::ServedRequest>& requests, std::string_view method) {
  std::vector<std::string> ranges;
  for (const auto& request : requests) {
    if (request.method == method) {
      ranges.push_back(request.range);
    }
  }
  std::sort(ranges.begin(), ranges.end());
  return ranges;
}

TEST_F(HttpDownloadTest, FetchesTwoMiBAsFourRangesAndLeavesOnlyTheOutput) {
  const auto content = random_bytes(kTwoMiB, 1);
  server_.add_file("a", content);
  const auto path = download(server_.url("a"));
  ASSERT_TRUE(path) << path.error().debug();
  EXPECT_EQ(*path, out());
  EXPECT_EQ(sha256_hex(test::read_file(*path)), sha256_hex(content));
  // A quarter of 2,097,152 is 524,288, and Range ends are inclusive, so the first chunk is
  // 0-524287 and the last one ends at 2,097,151, one below the size.
  EXPECT_EQ(ranges_of(server_.requests("a"), "GET"),
            (std::vector<std::string>{"bytes=0-524287", "bytes=1048576-1572863", "bytes=1572864-2097151",
                                      "bytes=524288-1048575"}));
  EXPECT_EQ(folder_names(), std::vector<std::string>{"clip.mp4"});

  const auto calls = progress_calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_TRUE(std::all_of(calls.begin(), calls.end(), [](const ProgressCall& c) { return c.total == kTwoMiB; }));
  // The maximum is taken instead of the last call, so the check holds whichever chunk reports
  // last.
  EXPECT_DOUBLE_EQ(std::max_element(calls.begin(), calls.end(), [](auto& a, auto& b) {
                     return a.percent < b.percent;
                   })->percent,
                   100.0);
}

TEST_F(HttpDownloadTest, FetchesOneStreamWithoutAnnouncedRangesOrBelowTwoMiB) {
  struct Case {
    std::string_view what;
    std::string accept_ranges;
    std::uint64_t size;
  };
  // Each row breaks one condition for splitting: ranges must be announced, the word is matched in
  // lower case, and the size must reach two MiB. The last row announces ranges properly and still
  // gets one stream because it is a byte short.
  const std::array<Case, 4> cases{{
      {"no accept-ranges", "", kTwoMiB},
      {"none", "none", kTwoMiB},
      {"capital B", "Bytes", kTwoMiB},
      {"one byte below", "bytes", kTwoMiB - 1},
  }};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    const std::string name = "f" + std::to_string(i);
    const auto content = random_bytes(cases[i].size, static_cast<std::uint32_t>(i));
    test::FileBehaviour behaviour;
    behaviour.accept_ranges = cases[i].accept_ranges;
    server_.add_file(name, content, behaviour);
    const auto path = download(server_.url(name), with([&](Options& o) { o.ext = name; }));
    ASSERT_TRUE(path) << path.error().debug();
    EXPECT_EQ(sha256_hex(test::read_file(*path)), sha256_hex(content));
    // One empty string stands for exactly one GET that carried no Range header.
    EXPECT_EQ(ranges_of(server_.requests(name), "GET"), std::vector<std::string>{""});
  }
}

// The probe's connection carries the download: the single stream's GET, or one of the four ranges.
TEST_F(HttpDownloadTest, TheProbeAndTheDownloadShareConnections) {
  struct Case {
    std::string_view what;
    std::uint64_t size;
    std::size_t gets;
    int most_connections;
  };
  const std::array<Case, 2> cases{{
      {"single stream", kTwoMiB - 1, 1, 1},
      {"four ranges", kTwoMiB, 4, 4},
  }};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    const std::string name = "shared" + std::to_string(i);
    server_.add_file(name, random_bytes(cases[i].size, static_cast<std::uint32_t>(i)));
    // The counter runs on through both cases, so only its growth belongs to this download.
    const int before = server_.connections();
    const auto path = download(server_.url(name), with([&](Options& o) { o.ext = name; }));
    ASSERT_TRUE(path) << path.error().debug();
    EXPECT_EQ(ranges_of(server_.requests(name), "HEAD").size(), 1U);
    EXPECT_EQ(ranges_of(server_.requests(name), "GET").size(), cases[i].gets);
    EXPECT_GE(server_.connections() - before, 1);
    // With four ranges a fifth connection would mean that the probe's was dropped instead of
    // reused. Fewer than four are allowed, since one connection may serve several ranges in turn.
    EXPECT_LE(server_.connections() - before, cases[i].most_connections);
  }
}

// The probe's connection carries the GET, behind the body that the server sent with its HEAD answer.
TEST_F(HttpDownloadTest, AServerThatSendsABodyWithItsHeadAnswerStillServesTheDownload) {
  test::StrayBytesServer server;
  const auto content = random_bytes(100'000, 10);
  server.add("/clip", content, "<html><body>a body for a HEAD</body></html>");
  const auto path = download(server.url("/clip"));
  ASSERT_TRUE(path) << path.error().debug();
  EXPECT_EQ(sha256_hex(test::read_file(*path)), sha256_hex(content));
  // One HEAD: the unexpected body must neither be taken for the start of the GET's answer, which
  // the hash would show, nor cause the probe to be repeated.
  EXPECT_EQ(server.count("HEAD", "/clip"), 1U);
}

// The content has the size that is split after a successful probe, so a single GET without a Range
// shows that nothing the failed HEAD says about length or ranges is used.
TEST_F(HttpDownloadTest, IgnoresTheSizeOfAFailedHead) {
  for (const int status : {403, 405}) {
    SCOPED_TRACE(status);
    const std::string name = "h" + std::to_string(status);
    const auto content = random_bytes(kTwoMiB, static_cast<std::uint32_t>(status));
    test::FileBehaviour behaviour;
    behaviour.head_status = status;
    server_.add_file(name, content, behaviour);
    const auto path = download(server_.url(name), with([&](Options& o) { o.ext = name; }));
    ASSERT_TRUE(path) << path.error().debug();
    EXPECT_EQ(sha256_hex(test::read_file(*path)), sha256_hex(content));
    // No size from the error page: one plain stream, and no size note was ever written.
    EXPECT_EQ(ranges_of(server_.requests(name), "GET"), std::vector<std::string>{""});
  }
}

// Both downloads use one URL, so the name can only come from the requested extension; without one
// it is mp4. The different names also keep the second download from being refused over the first
// one's file.
TEST_F(HttpDownloadTest, NamesTheOutputByTheStreamsExtension) {
  server_.add_file("w", "webm bytes");
  const auto webm = download(server_.url("w"), with([](Options& o) { o.ext = "webm"; }));
  ASSERT_TRUE(webm) << webm.error().debug();
  EXPECT_EQ(*webm, out("webm"));
  const auto plain = download(server_.url("w"));
  ASSERT_TRUE(plain) << plain.error().debug();
  EXPECT_EQ(*plain, out("mp4"));
}

TEST_F(HttpDownloadTest, SendsRefererAndStreamHeadersAndNeverAsksForAnEncoding) {
  server_.add_file("a", random_bytes(kTwoMiB, 2));
  ASSERT_TRUE(download(server_.url("a")));
  const auto requests = server_.requests("a");
  // One HEAD and four ranges, so the loop covers the probe's headers as well as those of the
  // chunks.
  ASSERT_EQ(requests.size(), 5u);
  for (const auto& request : requests) {
    SCOPED_TRACE(request.method + " " + request.range);
    EXPECT_EQ(request.headers.count("Referer"), 1u);
    EXPECT_EQ(request.headers.find("Referer")->second, "http://127.0.0.1/page");
    EXPECT_EQ(request.headers.count("X-Stream"), 1u);
    EXPECT_EQ(request.headers.count("Origin"), 0u);
    // Ranges address raw bytes; an encoded body would shift every offset.
    EXPECT_EQ(request.headers.count("Accept-Encoding"), 0u);
    EXPECT_TRUE(request.headers.find("User-Agent")->second.starts_with("Mozilla/5.0 (Windows NT 10.0"));
  }
}

TEST(HttpRefererHeaders, AddsTheYoutubeOriginAndKeepsDuplicates) {
  intelligence::MediaStream stream;
  stream.headers = {{"Referer", "https://other.example/"}, {"X-A", "1"}};
  DirectDownloadRequest request{stream, {}, "x", "best", "https://www.YouTube.com/watch?v=1", {}, nullptr, {}};
  std::vector<net::Header> headers;
  apply_referer_headers(headers, request);
  const std::vector<std::pair<std::string, std::string>> expected{{"Referer", "https://www.YouTube.com/watch?v=1"},
                                                                  {"Origin", "https://www.youtube.com"},
                                                                  {"Referer", "https://other.example/"},
                                                                  {"X-A", "1"}};
  ASSERT_EQ(headers.size(), expected.size());
  for (std::size_t i = 0; i < headers.size(); ++i) {
    EXPECT_EQ(std::pair(headers[i].name, headers[i].value), expected[i]) << i;
  }
}

TEST_F(HttpDownloadTest, FollowsTenRedirectsButNotEleven) {
  const auto content = random_bytes(1000, 3);
  server_.add_file("r", content);
  // Ten redirects are the limit, tested from both sides. The eleventh gives an Http error, not the
  // Other kind that a refused status such as 404 gives.
  const auto ten = download(server_.redirect_url(10, "r"));
  ASSERT_TRUE(ten) << ten.error().debug();
  EXPECT_EQ(test::read_file(*ten), content);

  const auto eleven = download(server_.redirect_url(11, "r"));
  ASSERT_FALSE(eleven);
  EXPECT_EQ(eleven.error().kind(), app::ErrorKind::Http) << eleven.error().debug();
}

TEST_F(HttpDownloadTest, ReportsServerErrorsWithTheirReasonPhrase) {
  // The probe succeeds and ranges are requested, but they are answered with status 200 and the
  // whole file. Written into a chunk, such a body would corrupt it, so the download fails.
  server_.add_file("ignored", random_bytes(kTwoMiB, 4), behaving([](test::FileBehaviour& b) { b.ignore_ranges = true; }));
  const auto ignored = download(server_.url("ignored"));
  ASSERT_FALSE(ignored);
  EXPECT_EQ(ignored.error(), app::AppError::other("Server ignored chunk Range (HTTP 200 OK)"));

  // An unknown name fails on the plain GET, hence the wording for a single stream and not the one
  // for a chunk.
  const auto missing = download(server_.url("none-such"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().debug(), app::AppError::other("Download failed (HTTP 404 Not Found)").debug());
}

TEST_F(HttpDownloadTest, RefusesAnUnusableProxy) {
  server_.add_file("a", "x");
  const auto result = download(server_.url("a"), with([](Options& o) { o.proxy = "ftp://127.0.0.1:1"; }));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), app::ErrorKind::Other);
  EXPECT_TRUE(result.error().payload().starts_with("Invalid proxy: ")) << result.error().debug();
  // The proxy is checked before anything is sent: the server sees neither a HEAD nor a GET.
  EXPECT_TRUE(server_.requests("a").empty());
}

TEST_F(HttpDownloadTest, ASetCancelFlagSendsNothing) {
  server_.add_file("a", "x");
  platform::CancelToken cancel;
  // Cancelled before the call, so the flag has to be looked at before the probe and not only
  // between pieces of the body.
  cancel.cancel();
  const auto result = download(server_.url("a"), with([&](Options& o) { o.cancel = cancel; }));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), app::AppError::other("Download cancelled"));
  EXPECT_TRUE(server_.requests("a").empty());
}

TEST_F(HttpDownloadTest, WithoutAnySizeReportsNoPercentAndChecksNoLength) {
  const auto content = random_bytes(300'000, 5);
  server_.add_file("n", content, behaving([](test::FileBehaviour& b) { b.send_length = false; }));
  const auto path = download(server_.url("n"));
  ASSERT_TRUE(path) << path.error().debug();
  EXPECT_EQ(test::read_file(*path), content);
  const auto calls = progress_calls();
  ASSERT_FALSE(calls.empty());
  // With no announced total the report passes the bytes received so far, so the last call's total
  // equals the 300,000 bytes of the file.
  EXPECT_EQ(calls.back().total, content.size());
  for (const auto& call : calls) {
    EXPECT_EQ(call.percent, 0);
    EXPECT_EQ(call.eta, "");
  }
}

// The drop is an error because 100,000 bytes were announced and 40,000 came. Those 40,000 stay in
// the temporary file, where a later attempt can continue.
TEST_F(HttpDownloadTest, ABodyShorterThanAnnouncedFailsAndKeepsItsBytes) {
  const auto content = random_bytes(100'000, 6);
  server_.add_file("s", content, behaving([](test::FileBehaviour& b) {
    b.accept_ranges = "";
    b.drop_after = {40'000};
  }));
  const auto result = download(server_.url("s"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), app::ErrorKind::Http) << result.error().debug();
  EXPECT_EQ(test::read_file(partial_file_path(out())), content.substr(0, 40'000));
}

TEST_F(HttpDownloadTest, BodiesThatAreNoMediaFailAndLeaveNothing) {
  constexpr std::string_view kPage = "The server sent a web page instead of media";
  // The explicit length 12 keeps the leading null bytes, which would otherwise end the string at
  // once. The literal is split after \x18 because a hex escape takes in all hex digits that
  // follow, and the f of ftyp is one.
  const std::string media_start = std::string("\0\0\0\x18" "ftypmp42", 12) + random_bytes(2000, 11);
  struct Case {
    std::string name;
    std::string content;
    std::string content_type;
    std::string_view error;  // "" for a body that is kept as media
  };
  // Most rows claim video/mp4, so the body alone has to give them away, also behind a byte order
  // mark, blanks, an XML prolog or a comment. The "declared" and "xhtml" rows combine markup with
  // an HTML content type. The last two must pass: an HTML type alone does not condemn a body, nor
  // does a tag that stands after a media start.
  const std::array<Case, 13> cases{{
      {"empty", "", "video/mp4", "The server sent an empty file"},
      {"master", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nmaster.mp4\n", "video/mp4",
       "The server sent an HLS playlist instead of media"},
      {"dash", "<?xml version=\"1.0\"?>\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\"></MPD>", "video/mp4",
       "The server sent a DASH manifest instead of media"},
      {"page", "\xEF\xBB\xBF\r\n  <!DOCTYPE html><html><body>Not found</body></html>", "video/mp4", kPage},
      {"bare", "<html><head><title>Error</title></head></html>", "video/mp4", kPage},
      {"prolog", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\">"
       "\n<html xmlns=\"http://www.w3.org/1999/xhtml\"><body>Link expired</body></html>", "video/mp4", kPage},
      {"comment", "<!-- edge 7 -->\n<HTML><BODY>Gone</BODY></HTML>", "video/mp4", kPage},
      {"meta", "<meta http-equiv=\"refresh\" content=\"0;url=/expired\">", "video/mp4", kPage},
      {"title", "<title>Link expired</title>", "video/mp4", kPage},
      {"declared", "  <div class=\"error\">Link expired</div>", "text/html; charset=utf-8", kPage},
      {"xhtml", "<?xml version=\"1.0\"?><p>Link expired</p>", "application/xhtml+xml", kPage},
      // Scripts serve media under any type, and media may carry a title in its first bytes.
      {"media-as-html", media_start, "text/html", ""},
      {"media-naming-a-tag", media_start.substr(0, 12) + "<title>clip</title>" + media_start.substr(12), "video/mp4", ""},
  }};
  for (const auto& [name, content, content_type, error] : cases) {
    SCOPED_TRACE(name);
    server_.add_file(name, content, behaving([&](test::FileBehaviour& b) { b.content_type = content_type; }));
    const auto result = download(server_.url(name), with([&](Options& o) { o.ext = name; }));
    if (error.empty()) {
      ASSERT_TRUE(result) << result.error().debug();
      EXPECT_EQ(test::read_file(*result), content);
      // Removed so that the folder is empty again, which the failing rows check.
      std::filesystem::remove(*result);
      continue;
    }
    if (result) {
      // Records the failure without leaving the test, so the remaining rows still run, and run
      // with an empty folder.
      ADD_FAILURE() << "kept as media";
      std::filesystem::remove(*result);
      continue;
    }
    EXPECT_EQ(result.error(), app::AppError::other(std::string(error))) << result.error().debug();
    EXPECT_EQ(folder_names(), std::vector<std::string>{});
  }
}

TEST_F(HttpDownloadTest, NeverReplacesAFileItDidNotMake) {
  test::write_file(out(), "someone else's finished file");
  server_.add_file("a", random_bytes(100'000, 8));
  const auto result = download(server_.url("a"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), app::AppError::other(
                                "A file named \"clip.mp4\" appeared in the download folder; it is left as it is"));
  EXPECT_EQ(test::read_file(out()), "someone else's finished file");
  // The refused download leaves neither temporary data nor notes: the other file is the only one
  // in the folder.
  EXPECT_EQ(folder_names(), std::vector<std::string>{"clip.mp4"});
}

TEST_F(HttpDownloadTest, NotesStayOnlyBesideThePartialDataTheyDescribe) {
  // A 404 brings no data, so no note may stay either. The second download breaks off after 40,000
  // bytes, and then both notes stay, because the next attempt needs them to decide whether the
  // temporary data may be continued.
  ASSERT_FALSE(download(server_.url("none-such")));
  EXPECT_EQ(folder_names(), std::vector<std::string>{});

  server_.add_file("s", random_bytes(100'000, 9), behaving([](test::FileBehaviour& b) {
    b.accept_ranges = "";
    b.drop_after = {40'000};
  }));
  ASSERT_FALSE(download(server_.url("s")));
  EXPECT_EQ(folder_names(),
            (std::vector<std::string>{"clip.mp4.native.ytdl", "clip.mp4.native.ytdl.source", "clip.mp4.part"}));
}

TEST_F(HttpDownloadTest, AStalledBodyFailsOnTheLowSpeedLimit) {
  server_.add_file("stall", random_bytes(100'000, 7), behaving([](test::FileBehaviour& b) { b.stall_after = 1000; }));
  Options options;
  // Fewer than 1024 bytes per second for one second ends the transfer. The server goes quiet after
  // 1000 bytes, so the download fails soon instead of waiting on the default limits, and those
  // 1000 bytes are kept.
  options.limits.low_speed = {1024, std::chrono::seconds(1)};
  const auto result = download(server_.url("stall"), options);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), app::ErrorKind::Http) << result.error().debug();
  EXPECT_EQ(std::filesystem::file_size(partial_file_path(out())), 1000u);
}

}  // namespace
}  // namespace vd::engine::downloader
