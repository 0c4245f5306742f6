/*
 * Checks the HLS downloader against a loopback server: the choice of variant, the ffmpeg route,
 * the fall-back to separate segments and their join, progress, refusals, error statuses and
 * cancelling. The stream fixture makes its media with ffmpeg and then hides ffmpeg, so a test that
 * wants it asks for it back or puts a script in its place. Results are judged by the returned
 * error, the output bytes, the captured log lines and the requests the server recorded. Cancel
 * tests run the download on a second thread and wait for a known sign of progress before they
 * cancel. A second fixture serves short texts to try the playlist walk.
 */
#include <signal.h>

#include <algorithm>
#include <cmath>
#include <future>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/logging.h"
#include "engine/downloader/hls_download_fixture.h"
#include "engine/downloader/hls_downloader.h"
#include "engine/downloader/hls_segments.h"
#include "engine/downloader/hls_variants.h"
#include "support/cancel_deadline.h"
#include "support/media_fixtures.h"
#include "support/stray_bytes_server.h"

namespace vd::engine::downloader {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using log::targets::kHlsDownloader;

// Bounds the waits for something to begin; a passing test goes on as soon as it has. kCancelBound
// limits how long a cancelled download may take to return.
constexpr auto kHangGuard = 20s;
constexpr auto kCancelBound = 5s;

// A four-second stream made by ffmpeg, copied to three variant folders, and a master playlist that names them
// out of order, by relative, "../" and absolute URIs.
class HlsStreamTest : public HlsDownloadTest {
 protected:
  void SetUp() override {
    // ffmpeg is on the path only while the stream is made. Tests therefore start without it and
    // take the segment route unless they choose otherwise.
    use_real_ffmpeg();
    const auto made = test::make_hls_stream(root_ / "made", 4);
    use_no_ffmpeg();
    // All three folders get the same 360p files, so the request paths, not the bytes, tell which
    // variant was fetched.
    for (const auto* variant : {"streams/low", "mid", "high"}) {
      fs::create_directories(media_ / variant);
      fs::copy(made.parent_path() / "360p", media_ / variant, fs::copy_options::recursive);
    }
    // URIs resolve against "streams/", where the master lies: "low/" stays below it, "../high/"
    // climbs out of it, and the mid variant carries the server's full address.
    test::write_file(media_ / "streams" / "master.m3u8",
                     fmt::format("#EXTM3U\n"
                                 "#EXT-X-STREAM-INF:BANDWIDTH=5000000,RESOLUTION=1920x1080\n../high/index.m3u8\n"
                                 "#EXT-X-STREAM-INF:BANDWIDTH=800000,RESOLUTION=640x360\nlow/index.m3u8\n"
                                 "#EXT-X-STREAM-INF:BANDWIDTH=2500000,RESOLUTION=1280x720\n{}\n",
                                 server_.url("mid/index.m3u8")));
  }

  [[nodiscard]] std::vector<std::string> segment_names(const std::string& variant) const {
    std::vector<std::string> names;
    const auto text = test::read_file(media_ / variant / "index.m3u8");
    for (const auto& line : playlist_lines(text)) {
      // In a playlist, a line that is neither blank nor starts with "#" is a URI. The names keep
      // playlist order, so an index here is the segment number in the downloader's messages.
      if (!line.empty() && !line.starts_with('#')) {
        names.emplace_back(line);
      }
    }
    return names;
  }
  // The variant's segments joined byte for byte.
  [[nodiscard]] std::string joined_segments(const std::string& variant) const {
    std::string bytes;
    for (const auto& name : segment_names(variant)) {
      bytes += test::read_file(media_ / variant / name);
    }
    return bytes;
  }
  [[nodiscard]] bool has_line(std::string_view line) const {
    const auto lines = log_.lines_of(kHlsDownloader);
    // The whole line must match, with its level prefix, among the lines logged under the
    // downloader's own target.
    return std::ranges::find(lines, line) != lines.end();
  }
  [[nodiscard]] std::size_t requests_under(std::string_view prefix) const { return server_.requests_under(prefix); }
  // A media playlist "many/index.m3u8" of `count` small segments "many/s{i}.ts" holding "<i>;".
  std::string serve_many_segments(int count) {
    std::string playlist = "#EXTM3U\n";
    for (int i = 0; i < count; ++i) {
      // Each body holds its own number, so a lost, doubled or misplaced segment shows in the
      // joined output.
      playlist += fmt::format("#EXTINF:1,\ns{}.ts\n", i);
      test::write_file(media_ / "many" / fmt::format("s{}.ts", i), fmt::format("{};", i));
    }
    test::write_file(media_ / "many" / "index.m3u8", playlist + "#EXT-X-ENDLIST\n");
    return server_.url("many/index.m3u8");
  }

  // Built after the base class has created media_ and destroyed before the base's members, so the
  // folder's path and the fixture outlive the server.
  HlsFileServer server_{media_};
};

void expect_sound_progress(const std::vector<HlsProgressCall>& calls) {
  // A failed ASSERT here leaves only this helper, not the calling test. Callers that index into
  // the list must check its size themselves.
  ASSERT_GE(calls.size(), 2U);
  EXPECT_EQ(calls.front().percent, 0);
  EXPECT_EQ(calls.front().speed, "Starting download...");
  EXPECT_EQ(calls.back().percent, 100);
  EXPECT_EQ(calls.back().speed, "Done");
  for (std::size_t i = 1; i < calls.size(); ++i) {
    EXPECT_GE(calls[i].percent, calls[i - 1].percent) << "report " << i << " went back";
  }
  // The bound leaves out the last report, the one that must be 100.
  for (std::size_t i = 0; i + 1 < calls.size(); ++i) {
    EXPECT_LE(calls[i].percent, 99) << "only the last report reaches 100";
  }
}

// Expected errors go through the same debug() as the real ones, so the tests do not depend on its
// format.
std::string other_error(std::string_view text) { return app::AppError::other(std::string(text)).debug(); }

// An MP4 file starts with a four-byte box size followed by the type "ftyp". Segments joined byte
// for byte start with transport stream data instead, so this tells whether ffmpeg wrote the file.
// With fewer than four bytes substr throws, which fails the test.
bool is_mp4(const fs::path& file) { return test::read_file(file).substr(4, 4) == "ftyp"; }

TEST_F(HlsStreamTest, FfmpegFetchesTheVariantForTheQuality) {
  use_real_ffmpeg();
  const auto result =
      download(server_.url("streams/master.m3u8"), {.quality = "720p", .referer = "http://127.0.0.1/page"});
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(*result, out());
  EXPECT_TRUE(is_mp4(out()));
  const auto seconds = probe_duration(out());
  ASSERT_TRUE(seconds);
  EXPECT_NEAR(*seconds, 4.0, 0.5);

  // The index counts from 0 in an ordered list, not in file order: mid comes third in the master,
  // which would be 2, but is the middle one by bandwidth.
  EXPECT_TRUE(has_line("[INFO] M3U8 master playlist depth 0: selected variant 1/3"));
  EXPECT_EQ(requests_under("high/"), 0U);
  EXPECT_EQ(requests_under("streams/low/"), 0U);
  // With four segments this makes six requests: the playlist twice and each segment once. A retry
  // or a second download of a segment would raise the count.
  EXPECT_EQ(requests_under("mid/"), 2U + segment_names("mid").size()) << "the walk and ffmpeg read the playlist";
  // The server keeps one entry per request, so this covers the playlists the downloader reads as
  // well as all that ffmpeg fetches.
  for (const auto& referer : server_.referers()) {
    EXPECT_EQ(referer, "http://127.0.0.1/page");
  }
  EXPECT_FALSE(fs::exists(segment_folder()));

  const auto calls = progress_calls();
  expect_sound_progress(calls);
  // ffmpeg prints no length of its own: the playlist's makes the percentages.
  EXPECT_TRUE(std::ranges::any_of(calls, [](const HlsProgressCall& c) { return c.speed == "Downloading..."; }));
}

TEST_F(HlsStreamTest, SegmentFfmpegPassedOverIsNotASuccess) {
  use_real_ffmpeg();
  // Only the third segment fails. ffmpeg can skip such a segment and still write a file, so the
  // downloader has to notice the gap by other means than a missing output.
  server_.answer_with_status("mid/" + segment_names("mid")[2], 404);
  const auto result = download(server_.url("mid/index.m3u8"));
  ASSERT_FALSE(result) << "a file with a gap was taken for the stream";
  EXPECT_TRUE(
      has_line("[WARN] ffmpeg HLS download failed, falling back to segments: ffmpeg could not fetch every segment"));
  // The fall-back asks for the same segment and meets the same 404, so the final error comes from
  // the segment route and not from ffmpeg.
  EXPECT_EQ(result.error().debug(), other_error("HLS segment 2 failed (HTTP 404 Not Found)"));
}

TEST_F(HlsStreamTest, FailingFfmpegDownloadFallsBackToSegmentsJoinedByFfmpeg) {
  // The script fails only when "-progress" is among its arguments, as in the download call, and
  // hands other calls to the real ffmpeg, so the join works. The spaces around $* let the pattern
  // match a whole argument at either end, and "$@" keeps arguments with spaces in one piece.
  use_fake_ffmpeg(fmt::format("case \" $* \" in *\" -progress \"*) exit 1;; esac\nexec \"{}\" \"$@\"",
                              real_tool("ffmpeg").string()));
  const auto result = download(server_.url("mid/index.m3u8"), {.referer = "http://127.0.0.1/page"});
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_TRUE(has_line("[WARN] ffmpeg HLS download failed, falling back to segments: ffmpeg HLS download failed"));
  EXPECT_FALSE(has_line("[WARN] ffmpeg segment merge failed, falling back to binary concat"));
  // The concat demuxer read the list although the folder's name holds a quote: the output is an MP4 file.
  EXPECT_TRUE(is_mp4(out()));
  // ffprobe is looked up on the path saved at the start, so this works although PATH now names an
  // empty folder.
  const auto seconds = probe_duration(out());
  ASSERT_TRUE(seconds);
  EXPECT_NEAR(*seconds, 4.0, 0.5);
  EXPECT_FALSE(fs::exists(segment_folder()));
  EXPECT_EQ(folder_names(), std::vector<std::string>{"clip.mp4"});
  for (const auto& referer : server_.referers()) {
    EXPECT_EQ(referer, "http://127.0.0.1/page");
  }
  const auto calls = progress_calls();
  expect_sound_progress(calls);
  // The total is the number of segment bytes fetched, not the size of the MP4 file made from them.
  EXPECT_EQ(calls.back().total, joined_segments("mid").size());
}

TEST_F(HlsStreamTest, FfmpegThatFailsAlsoTheJoinLeavesTheBytewiseJoin) {
  // Fails whatever the arguments are, so both the download and the join are refused and only the
  // bytewise join is left.
  use_fake_ffmpeg("exit 1");
  const auto result = download(server_.url("streams/master.m3u8"), {.quality = "144p"});
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_TRUE(has_line("[WARN] ffmpeg segment merge failed, falling back to binary concat"));
  // Equal bytes show that nothing rewrote the stream on its way into the output file.
  EXPECT_EQ(test::read_file(out()), joined_segments("streams/low"));
  EXPECT_FALSE(fs::exists(segment_folder()));
}

TEST_F(HlsStreamTest, WithoutFfmpegTheSegmentsAreJoinedWithoutWarning) {
  const auto result = download(server_.url("streams/master.m3u8"), {.quality = "best"});
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(test::read_file(out()), joined_segments("high"));
  // A missing ffmpeg is an ordinary case and logs nothing, unlike one that is there and fails. The
  // one line left is the choice of variant from the master.
  EXPECT_TRUE(log_.lines_of(kHlsDownloader).size() == 1U) << "only the variant line, no warning";
  const auto calls = progress_calls();
  expect_sound_progress(calls);
  // Four segments: a report after the first and after the last, each with a speed and a remaining time.
  ASSERT_EQ(calls.size(), 4U);
  // One of four segments is 25 percent. The fourth would be 100 but is held at 99, because 100 is
  // kept for the closing "Done" report. The second and third are neither first, fifth nor last, so
  // they report nothing.
  EXPECT_EQ(calls[1].percent, 25);
  EXPECT_EQ(calls[2].percent, 99);
  EXPECT_EQ(calls[2].eta, "00:00");
  EXPECT_TRUE(calls[1].speed.ends_with("/s")) << calls[1].speed;
}

TEST_F(HlsStreamTest, SegmentsJoinInPlaylistOrderWithReportsAtFirstEveryFifthAndLast) {
  const auto result = download(serve_many_segments(12));
  ASSERT_TRUE(result) << result.error().display();
  // Segments may finish in any order, so this order must come from the playlist.
  EXPECT_EQ(test::read_file(out()), "0;1;2;3;4;5;6;7;8;9;10;11;");
  const auto calls = progress_calls();
  expect_sound_progress(calls);
  // Workers may count in one order and report in another; a report that would go back is left out, the last
  // segment's never is.
  const double allowed[] = {100.0 / 12, 500.0 / 12, 1000.0 / 12, 99};
  // Reports are due after segments 1, 5, 10 and 12 of 12, which gives about 8.33, 41.67, 83.33
  // and, in place of 100, 99 percent. The loop skips the opening and closing reports.
  for (std::size_t i = 1; i + 1 < calls.size(); ++i) {
    EXPECT_TRUE(std::ranges::any_of(allowed, [&](double p) { return std::abs(p - calls[i].percent) < 1e-9; }))
        << calls[i].percent;
  }
  // Start, last segment and "Done" make at least three, and the next line needs that many to read
  // the report before the last.
  ASSERT_GE(calls.size(), 3U);
  EXPECT_EQ(calls[calls.size() - 2].percent, 99);
  // Ten bodies of two bytes, "0;" to "9;", and two of three bytes, "10;" and "11;".
  EXPECT_EQ(calls.back().total, 26U);
}

TEST_F(HlsStreamTest, AtMostEightSegmentsDownloadAtOnce) {
  const auto url = serve_many_segments(20);
  // The pattern holds the segments but not "many/index.m3u8", so the download gets past its
  // playlists and then fills its workers.
  server_.stall("many/s*");
  const platform::CancelToken cancel;
  auto running = std::async(std::launch::async, [&] { return download(url, {.cancel = cancel}); });
  // No answer has been given yet, so eight recorded requests mean eight segments in flight
  // together.
  ASSERT_TRUE(server_.wait_for_requests("many/s", 8, kHangGuard));
  cancel.cancel();
  EXPECT_EQ(test::result_within(running, "the cancelled download", kCancelBound).error().debug(),
            other_error("Download cancelled"));
  // Counted after the download has returned, so a request that a worker sent on its way out would
  // show too.
  EXPECT_EQ(requests_under("many/s"), 8U) << "no ninth segment while eight are in flight";
}

TEST_F(HlsStreamTest, EachSegmentWorkerKeepsItsConnectionAndThePlaylistsShareOne) {
  const auto result = download(serve_many_segments(40));
  ASSERT_TRUE(result) << result.error().display();
  // Without ffmpeg the playlist is still read twice, once by the walk and once for the segment
  // list: 1 + 1 + 40.
  EXPECT_EQ(requests_under("many/"), 42U) << "the walk's playlist, the segments' playlist, 40 segments";
  EXPECT_GE(server_.connections(), 1);
  // The count takes in the connection used for the playlists. A new connection for each request
  // would come to 42.
  EXPECT_LE(server_.connections(), static_cast<int>(kHlsSegmentWorkers));
}

// Each worker's kept connection meets the bytes that the segment before sent past its Content-Length.
TEST_F(HlsDownloadTest, SegmentsFromAServerThatSendsPastTheirLengthStillJoin) {
  use_no_ffmpeg();
  test::StrayBytesServer server;
  std::string playlist = "#EXTM3U\n";
  std::string joined;
  // 24 segments over at most eight workers means that connections have to serve several segments
  // in turn, which is when left-over bytes would get in the way.
  for (int i = 0; i < 24; ++i) {
    const auto body = fmt::format("segment {};", i);
    server.add(fmt::format("/s{}.ts", i), body, "JUNK");
    playlist += fmt::format("#EXTINF:1,\ns{}.ts\n", i);
    joined += body;
  }
  server.add("/index.m3u8", playlist + "#EXT-X-ENDLIST\n", "JUNK");
  const auto result = download(server.url("/index.m3u8"));
  ASSERT_TRUE(result) << result.error().display();
  // "JUNK" taken into a body, or read as the start of the next answer, would change these bytes or
  // fail the download.
  EXPECT_EQ(test::read_file(out()), joined);
}

TEST_F(HlsStreamTest, ErrorStatusOfASegmentEndsTheDownload) {
  // The second pass overwrites the 404 set by the first and starts with the segment folder that
  // the first left behind.
  for (const int status : {404, 403}) {
    SCOPED_TRACE(status);
    const auto segments = segment_names("mid");
    server_.answer_with_status("mid/" + segments[2], status);
    const auto result = download(server_.url("mid/index.m3u8"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().debug(),
              other_error(fmt::format("HLS segment 2 failed (HTTP {} {})", status,
                                      status == 404 ? "Not Found" : "Forbidden")));
    EXPECT_FALSE(fs::exists(out()));
    EXPECT_TRUE(fs::exists(segment_folder())) << "left for the clean-up";
    // Files are numbered from 0 with five digits, so this is the segment that failed. The server
    // sends an HTML body with the status, which must not reach the disk.
    EXPECT_FALSE(fs::exists(segment_folder() / "seg_00002.ts")) << "an error page is never stored as a segment";
  }
}

TEST_F(HlsStreamTest, InitSectionComesFirstAndMustBeServed) {
  test::write_file(media_ / "fmp4" / "init.mp4", "INIT");
  test::write_file(media_ / "fmp4" / "a.m4s", "AAAA");
  test::write_file(media_ / "fmp4" / "b.m4s", "BB");
  test::write_file(media_ / "fmp4" / "index.m3u8",
                   "#EXTM3U\n#EXT-X-MAP:URI=\"init.mp4\"\n#EXTINF:1,\na.m4s\n#EXTINF:1,\nb.m4s\n#EXT-X-ENDLIST\n");
  ASSERT_TRUE(download(server_.url("fmp4/index.m3u8")));
  // The init section describes the fragments after it, so it has to stand before the first of
  // them.
  EXPECT_EQ(test::read_file(out()), "INITAAAABB");
  // Four bytes of "AAAA" and two of "BB". Read before the second download, whose reports would be
  // added to the same list.
  EXPECT_EQ(progress_calls().back().total, 6U) << "the init section is not counted";

  server_.answer_with_status("fmp4/init.mp4", 404);
  const auto result = download(server_.url("fmp4/index.m3u8"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().debug(), other_error("HLS init section failed (HTTP 404 Not Found)"));
}

TEST_F(HlsStreamTest, EncryptedAndByteRangePlaylistsAreRefusedBeforeAnySegment) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"key\"\n#EXTINF:1,\nseg.ts\n",
       "Encrypted HLS streams are not supported (EXT-X-KEY METHOD=AES-128)"},
      {"#EXTM3U\n#EXTINF:1,\n#EXT-X-BYTERANGE:100@0\nall.ts\n", "HLS byte-range playlists are not supported"},
  };
  // Makes the ffmpeg route fail without a request of its own. The refusal then has to come from
  // the segment route, and the request count below stays exact.
  use_fake_ffmpeg("exit 1");
  for (const auto& [playlist, error] : cases) {
    test::write_file(media_ / "refused" / "index.m3u8", playlist);
    const auto result = download(server_.url("refused/index.m3u8"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().debug(), other_error(std::string(error)));
  }
  // Two playlists, each read by the walk and again by the segment route, make four. Any segment or
  // key fetched would add to it.
  EXPECT_EQ(requests_under("refused/"), 4U) << "each playlist twice, never a segment or a key";
  EXPECT_FALSE(fs::exists(out()));
}

TEST_F(HlsStreamTest, CancelWhileSegmentsDownloadStopsEveryWorker) {
  const auto segments = segment_names("mid");
  // Holds one segment while the others are served, so the cancel meets a worker in the middle of a
  // request.
  server_.stall("mid/" + segments[2]);
  const platform::CancelToken cancel;
  auto running =
      std::async(std::launch::async, [&] { return download(server_.url("mid/index.m3u8"), {.cancel = cancel}); });
  // Without this wait the cancel could come before any segment was asked for, and the test would
  // not reach the workers.
  ASSERT_TRUE(server_.wait_for_request("mid/" + segments[2], kHangGuard));
  cancel.cancel();
  const auto result = test::result_within(running, "the cancelled download", kCancelBound);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().debug(), other_error("Download cancelled"));

  // Lists path and size of all that lies under the output folder, segment folder included, so that
  // a new, removed or grown file makes two snapshots differ. Sorted because directory order is not
  // fixed.
  const auto snapshot = [&] {
    std::vector<std::pair<std::string, std::uintmax_t>> files;
    for (const auto& entry : fs::recursive_directory_iterator(downloads_)) {
      files.emplace_back(entry.path().string(), entry.is_regular_file() ? entry.file_size() : 0);
    }
    std::ranges::sort(files);
    return files;
  };
  // Both are taken before the server stops. Stopping lets the held answer go, and a worker still
  // alive would then write its file or ask for the next segment.
  const auto at_return = snapshot();
  const auto requests_at_return = server_.requested().size();
  server_.stop();  // lets the stalled answer go and joins the server
  EXPECT_EQ(snapshot(), at_return) << "nothing is written after the call returned";
  EXPECT_EQ(server_.requested().size(), requests_at_return);
  EXPECT_TRUE(fs::exists(segment_folder())) << "left for the clean-up";
  EXPECT_FALSE(fs::exists(out()));
}

TEST_F(HlsStreamTest, CancelWhileFfmpegRunsKillsItAndSkipsTheSegments) {
  const auto marker = root_ / "ffmpeg.pid";
  // The script stores its shell's process id and then uses exec, so sleep takes over that same id
  // and the check below looks at the right process. sleep is named by its full path because PATH
  // leads to an empty folder.
  use_fake_ffmpeg(fmt::format("echo out_time_us=0\necho $$ > \"{}\"\nexec \"{}\" 600", marker.string(),
                              real_tool("sleep").string()));
  const platform::CancelToken cancel;
  auto running =
      std::async(std::launch::async, [&] { return download(server_.url("mid/index.m3u8"), {.cancel = cancel}); });
  const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
  // Waits for the line end and not just for the file, since the shell creates the file before it
  // writes the id.
  while (!test::read_file(marker).ends_with('\n') && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(test::read_file(marker).ends_with('\n')) << "the fake ffmpeg never started";
  cancel.cancel();
  const auto result = test::result_within(running, "the cancelled download", kCancelBound);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().debug(), other_error("Download cancelled"));
  EXPECT_TRUE(has_line("[WARN] ffmpeg HLS download failed, falling back to segments: Download cancelled"));
  const auto pid = std::stoi(test::read_file(marker));
  // Signal 0 delivers nothing and only asks whether the process exists. An ended child that nobody
  // has waited for still exists, so this needs the downloader to have reaped it as well.
  EXPECT_NE(::kill(pid, 0), 0) << "ffmpeg still runs";
  // The warning above speaks of falling back, but the cancel must end the call before any segment
  // is asked for.
  EXPECT_EQ(requests_under("mid/seg"), 0U);
}

// Playlists served as text for the walk alone.
class HlsWalkTest : public HlsDownloadTest {
 protected:
  // Runs the walk without a progress sink, proxy or cancel token, so the returned choice and the
  // log lines are what a test can judge.
  app::Result<MediaPlaylistChoice> walk(const std::string& path, std::string quality = "best") {
    stream_.url = server_.url(path);
    const DirectDownloadRequest request{.stream = stream_,
                                        .output_dir = downloads_,
                                        .base_name = "clip",
                                        .quality = std::move(quality),
                                        .referer = std::nullopt,
                                        .proxy = std::nullopt,
                                        .progress = nullptr,
                                        .cancel = std::nullopt};
    return walk_to_media_playlist(request);
  }

  HlsFileServer server_{media_};
};

TEST_F(HlsWalkTest, WalksDownToTheMediaPlaylist) {
  test::write_file(media_ / "media.m3u8", "#EXTM3U\n#EXTINF:1,\nseg0.ts\n");
  // outer leads to inner and inner to media, so the walk passes two masters and logs one line for
  // each, at depth 0 and 1.
  test::write_file(media_ / "outer.m3u8", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\ninner.m3u8\n");
  test::write_file(media_ / "inner.m3u8", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nmedia.m3u8\n");
  test::write_file(media_ / "script.m3u8", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nx.m3u8\n"
                                           "#EXT-X-STREAM-INF:BANDWIDTH=2\nget?id=7\n");
  struct Case {
    const char* path;
    const char* media;
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {"media.m3u8", "media.m3u8", {}},
      {"outer.m3u8",
       "media.m3u8",
       {"[INFO] M3U8 master playlist depth 0: selected variant 0/1",
        "[INFO] M3U8 master playlist depth 1: selected variant 0/1"}},
      {"script.m3u8", "script.m3u8", {}},  // a variant URI without ".m3u8" makes it a media playlist
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // A capture for each case, so that the lines of an earlier case are not counted in this one.
    const test::LogCapture log;
    const auto chosen = walk(c.path);
    ASSERT_TRUE(chosen) << chosen.error().display();
    EXPECT_EQ(chosen->url, server_.url(c.media));
    // The choice carries the playlist's text as served, not only its address.
    EXPECT_EQ(chosen->text, test::read_file(media_ / c.media));
    EXPECT_EQ(log.lines_of(kHlsDownloader), c.log);
  }
}

TEST_F(HlsWalkTest, WalkFailures) {
  // m0 to m3 are masters that each name the next. m4 is not written, so a walk that went on to
  // fetch it would end in a 404 error and not in the nesting error.
  for (int level = 0; level < 4; ++level) {
    test::write_file(media_ / fmt::format("m{}.m3u8", level),
                     fmt::format("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nm{}.m3u8\n", level + 1));
  }
  test::write_file(media_ / "empty.m3u8", "#EXTM3U\n#EXT-X-ENDLIST\n");
  server_.answer_with_status("gone.m3u8", 404);
  // 599 has no standard reason phrase, so the message must use its placeholder text.
  server_.answer_with_status("odd.m3u8", 599);
  const std::pair<const char*, const char*> cases[] = {
      {"m0.m3u8", "M3U8 playlist nesting too deep"},
      {"empty.m3u8", "M3U8 playlist has no segments"},
      {"gone.m3u8", "M3U8 fetch failed (HTTP 404 Not Found)"},
      {"odd.m3u8", "M3U8 fetch failed (HTTP 599 <unknown status code>)"},
  };
  for (const auto& [path, error] : cases) {
    const auto chosen = walk(path);
    ASSERT_FALSE(chosen) << path;
    EXPECT_EQ(chosen.error().debug(), other_error(error)) << path;
  }
  // Of the paths asked for here, only those of the nested masters start with "m". They are m0, m1,
  // m2 and m3.
  EXPECT_EQ(std::ranges::count_if(server_.requested(), [](const std::string& p) { return p.starts_with('m'); }), 4)
      << "four playlists fetched, the fifth never";
}

TEST_F(HlsWalkTest, RejectedProxyEndsTheCallBeforeAnyRequest) {
  const auto result = download(server_.url("media.m3u8"), {.proxy = "ftp://127.0.0.1:1"});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), app::ErrorKind::Other);
  // Only the beginning is compared, as the rest is the detail of the rejection.
  EXPECT_TRUE(result.error().payload().starts_with("Invalid proxy: ")) << result.error().debug();
  EXPECT_TRUE(server_.requested().empty());
}

TEST_F(HlsWalkTest, CancelledBeforeTheFirstFetch) {
  // The playlist can be served, so an empty request list comes from the cancel and not from a
  // missing file.
  test::write_file(media_ / "media.m3u8", "#EXTM3U\n#EXTINF:1,\nseg0.ts\n");
  const platform::CancelToken cancel;
  cancel.cancel();
  const auto result = download(server_.url("media.m3u8"), {.cancel = cancel});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().debug(), other_error("Download cancelled"));
  EXPECT_TRUE(server_.requested().empty());
  // Not even the opening "Starting download..." report is made.
  EXPECT_TRUE(progress_calls().empty());
}

}  // namespace
}  // namespace vd::engine::downloader
