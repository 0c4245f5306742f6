/*
 * Checks that interrupted downloads continue where they stopped, and that they start afresh when
 * the bytes on disk may belong to something else. Partial state comes about in three ways: a real
 * attempt is cancelled, the server drops the connection, or the test writes temporary files, part
 * files and notes by hand. A later download to the same output name then has to yield the exact
 * content. The Range and If-Range headers, the bytes sent by the server and the log lines show
 * whether it resumed or restarted, which the finished file alone cannot tell.
 */
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "app/logging.h"
#include "engine/downloader/http_partial_files.h"
#include "http_download_fixture.h"

namespace vd::engine::downloader {
namespace {

using log::targets::kHttpDownloader;

// Bytes that may be fetched twice per interrupted connection: what was in flight when it stopped.
constexpr std::uint64_t kInFlightSlack = 512 * 1024;

// Matches a whole line, level prefix included, so a change to the downloader's wording or to a
// byte count in it fails the test.
bool has_line(const test::LogCapture& log, std::string_view line) {
  const auto lines = log.lines_of(kHttpDownloader);
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Leaves out the probe's HEAD and keeps the order of the given list, so front() is the first
// recorded GET for a name and back() the latest.
std::vector<test::ServedRequest> gets(const std::vector<test::ServedRequest>& requests) {
  std::vector<test::ServedRequest> selected;
  std::copy_if(requests.begin(), requests.end(), std::back_inserter(selected),
               [](const test::ServedRequest& r) { return r.method == "GET"; });
  return selected;
}

// While it lives, no file of this process grows past `limit` bytes: a write beyond fails with EFBIG, as on a full
// disk, instead of raising SIGXFSZ.
class FileSizeLimit {
 public:
  // The signal is ignored before the limit drops, because the default action of SIGXFSZ ends the
  // process. Only the soft limit is lowered: an unprivileged process may raise that again up to
  // the hard limit, which the destructor relies on.
  explicit FileSizeLimit(rlim_t limit) : previous_handler_(std::signal(SIGXFSZ, SIG_IGN)) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = limit;
    setrlimit(RLIMIT_FSIZE, &lowered);
  }
  // A copy would restore the saved limit a second time, possibly while another limit is in force.
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  // Undone in reverse: the old limit is back before the old handler, so no write can meet the low
  // limit with the signal active.
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_handler_);
  }

 private:
  rlimit saved_{};
  void (*previous_handler_)(int);
};

class HttpResumeTest : public HttpDownloadTest {
 protected:
  // What an interrupted chunked attempt of `name` (stored as "clip.mp4") leaves: part i holds the first
  // `held[i]` bytes of its chunk, and the source note names the file's URL.
  void write_partial_state(const std::string& name, const std::string& content, std::array<std::size_t, 4> held) {
    // The note ties the parts to this URL; without it they would count as being of unknown origin
    // and would not be continued.
    ASSERT_TRUE(write_source_note(out(), {server_.url(name), ""}));
    // The tests pass 2,097,152 bytes, so each chunk is exactly 524,288 bytes long and part 1
    // starts at content offset 524,288. A held count of 0 still creates an empty part file.
    const std::size_t chunk = content.size() / 4;
    for (std::size_t i = 0; i < held.size(); ++i) {
      test::write_file(part_file_path(out(), static_cast<int>(i)), content.substr(i * chunk, held[i]));
    }
  }

  // Downloads `name`, cancelling each attempt once it passes the next of `kill_percents`, then finishes it.
  // Returns the number of attempts that were cut.
  int download_with_kills(const std::string& name, std::vector<double> kill_percents) {
    // Each attempt begins with what the previous ones stored, so the points must rise: a lower one
    // after a higher one would cancel at the first report.
    std::sort(kill_percents.begin(), kill_percents.end());
    int kills = 0;
    for (const double kill_at : kill_percents) {
      // A fresh token for each attempt, as a flag that is already set would stop the next one
      // before its first request. The copies in the options and in the callback share one flag;
      // that is how the callback stops the download that is calling it.
      platform::CancelToken cancel;
      const auto result = download(server_.url(name), with([&](Options& o) {
                                     o.cancel = cancel;
                                     o.on_progress = [cancel, kill_at](const ProgressCall& call) {
                                       if (call.percent >= kill_at) {
                                         cancel.cancel();
                                       }
                                     };
                                   }));
      if (result) {
        break;  // the attempt finished before it reached its kill point
      }
      // An attempt may fail only through the cancellation. Any other error fails the test, but the
      // loop goes on.
      EXPECT_EQ(result.error().debug(), app::AppError::other("Download cancelled").debug());
      ++kills;
    }
    const auto finished = download(server_.url(name));
    EXPECT_TRUE(finished) << finished.error().debug();
    return kills;
  }

  static std::vector<double> random_kill_points(int count) {
    const auto seed = std::random_device{}();
    SCOPED_TRACE(testing::Message() << "kill point seed " << seed);
    // The points differ from run to run, so the seed goes to the output and a failing run can be
    // repeated with it.
    std::cout << "kill point seed " << seed << "\n";
    std::mt19937 generator(seed);
    // Staying between 1 and 95 percent means that some data has arrived at the kill point and some
    // is still missing.
    std::uniform_real_distribution<double> percent(1.0, 95.0);
    std::vector<double> points;
    for (int i = 0; i < count; ++i) {
      points.push_back(percent(generator));
    }
    return points;
  }
};

TEST_F(HttpResumeTest, KilledChunkedDownloadsResumeToTheExactFile) {
  // The three extra bytes make the size indivisible by four, so the chunks cannot all be equally
  // long.
  const auto content = random_bytes(6 * 1024 * 1024 + 3, 11);
  server_.add_file("big", content, behaving([](test::FileBehaviour& b) {
                     b.etag = "\"v1\"";
                     b.piece = 16 * 1024;
                     b.pace = std::chrono::microseconds(200);
                   }));
  // Small pieces sent at a slow pace stretch the transfer, so that a kill point is likely to fall
  // in the middle of it.
  const int kills = download_with_kills("big", random_kill_points(3));
  EXPECT_EQ(sha256_hex(test::read_file(out())), sha256_hex(content));
  EXPECT_EQ(folder_names(), std::vector<std::string>{"clip.mp4"});
  // Up to four connections are cut per kill, each losing at most the slack. Three kills allow 3 *
  // 4 * 524,288 = 6,291,456 bytes on top of the file.
  EXPECT_LE(server_.body_bytes_sent("big"), content.size() + kills * 4 * kInFlightSlack);
  // An attempt can finish before its kill point is noticed; without a single cut there is nothing
  // to resume and no such line.
  if (kills > 0) {
    const auto lines = log_.lines_of(kHttpDownloader);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
      return line.starts_with("[INFO] Resuming native chunked download at ");
    }));
  }
  // The ranges of the first attempt carry the ETag too: the four answers must be of one version to
  // be joined.
  for (const auto& request : gets(server_.requests("big"))) {
    EXPECT_EQ(request.if_range, "\"v1\"") << request.range;
  }
}

TEST_F(HttpResumeTest, KilledSingleStreamDownloadsOfMediaResumeToTheExactFile) {
  const auto& clip = ffmpeg_clip();
  ASSERT_GT(clip.size(), 1'000'000u);
  server_.add_file("clip", clip, behaving([](test::FileBehaviour& b) {
                     // Without announced ranges the clip comes as one stream, and the
                     // Last-Modified date has to serve as the validator.
                     b.accept_ranges = "";
                     b.last_modified = "Mon, 01 Jan 2024 00:00:00 GMT";
                     b.piece = 16 * 1024;
                     b.pace = std::chrono::microseconds(200);
                   }));
  const int kills = download_with_kills("clip", random_kill_points(3));
  EXPECT_EQ(sha256_hex(test::read_file(out())), sha256_hex(clip));
  EXPECT_EQ(folder_names(), std::vector<std::string>{"clip.mp4"});
  // One stream means one connection, so a kill costs the slack once and not four times.
  EXPECT_LE(server_.body_bytes_sent("clip"), clip.size() + kills * kInFlightSlack);
  const auto requests = gets(server_.requests("clip"));
  // The first GET starts from nothing. Each later one must ask for the rest and name the date, so
  // that a changed file would be sent whole instead of being appended to old bytes.
  for (std::size_t i = 1; i < requests.size(); ++i) {
    EXPECT_TRUE(requests[i].range.starts_with("bytes=")) << i;
    EXPECT_EQ(requests[i].if_range, "Mon, 01 Jan 2024 00:00:00 GMT") << i;
  }
}

TEST_F(HttpResumeTest, DroppedConnectionsResumeWithoutFetchingAByteTwice) {
  std::mt19937 generator(std::random_device{}());
  const auto content = random_bytes(3'000'000, 12);
  // Three cuts of at most 900,000 bytes add up to 2,700,000, less than the 3,000,000 of the file,
  // so none of the three attempts can finish and the fourth always has a rest to fetch.
  std::uniform_int_distribution<std::uint64_t> cut(1, 900'000);
  const std::deque<std::uint64_t> drops{cut(generator), cut(generator), cut(generator)};
  SCOPED_TRACE(testing::Message() << "drops " << drops[0] << " " << drops[1] << " " << drops[2]);
  server_.add_file("single", content, behaving([&](test::FileBehaviour& b) {
                     b.accept_ranges = "";
                     b.drop_after = drops;
                   }));
  for (int attempt = 0; attempt < 3; ++attempt) {
    EXPECT_FALSE(download(server_.url("single"))) << attempt;
  }
  const auto finished = download(server_.url("single"));
  ASSERT_TRUE(finished) << finished.error().debug();
  EXPECT_EQ(sha256_hex(test::read_file(*finished)), sha256_hex(content));
  // A closed connection delivers everything sent before it, so not one byte is fetched twice.
  EXPECT_EQ(server_.body_bytes_sent("single"), content.size());
  // The first attempt stored exactly drops[0] bytes. With cuts of 100, 200 and 300 the following
  // attempts would start at bytes 100, 300 and 600.
  EXPECT_TRUE(has_line(log_, fmt::format("[INFO] Resuming native download at byte {}", drops[0])));
}

TEST_F(HttpResumeTest, ANewVersionOfTheFileDiscardsTheOldPartialData) {
  for (const bool chunked : {true, false}) {
    SCOPED_TRACE(chunked ? "chunked" : "single stream");
    const std::string name = chunked ? "c" : "s";
    // Old and new content have the same length and URL, so only the ETag gives the change away.
    const auto old_content = random_bytes(4'000'000, 13);
    const auto new_content = random_bytes(4'000'000, 14);
    auto behaviour = behaving([&](test::FileBehaviour& b) {
      b.accept_ranges = chunked ? "bytes" : "";
      b.etag = "\"old\"";
      // One cut for each of the four parallel ranges; an attempt with a single stream needs just
      // the first.
      b.drop_after = {300'000, 300'000, 300'000, 300'000};
    });
    server_.add_file(name, old_content, behaviour);
    const auto ext = with([&](Options& o) { o.ext = name; });
    ASSERT_FALSE(download(server_.url(name), ext));
    behaviour.etag = "\"new\"";
    behaviour.drop_after.clear();
    server_.add_file(name, new_content, behaviour);
    const auto finished = download(server_.url(name), ext);
    ASSERT_TRUE(finished) << finished.error().debug();
    EXPECT_EQ(sha256_hex(test::read_file(*finished)), sha256_hex(new_content));
    EXPECT_TRUE(has_line(log_, "[INFO] Discarding partial files of another download: " + out(name).string()));
  }
}

// Backends that name one file by different ETags cannot give four ranges of one version; one stream they can.
TEST_F(HttpResumeTest, ServersWhoseConnectionsNameOtherVersionsAreFetchedAsOneStream) {
  struct Case {
    std::string name;
    bool ignore_if_range;
    std::string_view refusal;
  };
  // Both rows send If-Range with an ETag that other connections do not share. A server that
  // honours it finds a mismatch and answers 200 with the whole file; one that ignores it sends the
  // range under a foreign ETag, which the downloader has to notice by itself. The text of the
  // warning differs accordingly.
  const std::array<Case, 2> cases{{
      {"honoured", false, "Server ignored chunk Range (HTTP 200 OK)"},
      {"ignored", true, "of another version of the file"},
  }};
  for (const auto& [name, ignore_if_range, refusal] : cases) {
    SCOPED_TRACE(name);
    const auto content = random_bytes(3'000'000, 30);
    server_.add_file(name, content, behaving([&](test::FileBehaviour& b) {
                       b.etag = "backend";
                       b.etag_per_connection = true;
                       b.ignore_if_range = ignore_if_range;
                     }));
    const auto finished = download(server_.url(name), with([&](Options& o) { o.ext = name; }));
    ASSERT_TRUE(finished) << finished.error().debug();
    EXPECT_EQ(sha256_hex(test::read_file(*finished)), sha256_hex(content));
    EXPECT_EQ(folder_names(), std::vector<std::string>{"clip." + name});
    // Removed so that the next row again finds nothing but its own output in the folder.
    std::filesystem::remove(*finished);
    // The last GET is the fallback: it asks for the whole file and names no version, so any
    // backend can answer it.
    const auto last = gets(server_.requests(name)).back();
    EXPECT_EQ(last.range, "");
    EXPECT_EQ(last.if_range, "");
    const auto warnings = log_.lines_of(kHttpDownloader);
    EXPECT_TRUE(std::ranges::any_of(warnings, [&](const std::string& line) {
      return line.starts_with("[WARN] ") && line.find(refusal) != std::string::npos &&
             line.ends_with("; downloading it as one stream instead");
    })) << testing::PrintToString(warnings);
  }
}

TEST_F(HttpResumeTest, AnotherUrlForTheSameNameNeverContinuesItsPartialData) {
  // No size and no validator anywhere: only the URL tells the two files apart.
  const auto first = random_bytes(1'000'000, 15);
  const auto second = random_bytes(1'000'000, 16);
  server_.add_file("first", first, behaving([](test::FileBehaviour& b) {
                     b.send_length = false;
                     b.drop_after = {400'000};
                   }));
  server_.add_file("second", second, behaving([](test::FileBehaviour& b) { b.send_length = false; }));
  ASSERT_FALSE(download(server_.url("first")));
  // The second download must meet real data under its output name, or the test would prove
  // nothing.
  ASSERT_EQ(std::filesystem::file_size(partial_file_path(out())), 400'000u);
  const auto finished = download(server_.url("second"));
  ASSERT_TRUE(finished) << finished.error().debug();
  EXPECT_EQ(sha256_hex(test::read_file(*finished)), sha256_hex(second));
  // An empty Range means a start from byte 0; continuing would have asked for bytes=400000-.
  EXPECT_EQ(gets(server_.requests("second")).front().range, "");
}

TEST_F(HttpResumeTest, AReSignedUrlContinuesOnlyUnderAConfirmedValidator) {
  struct Case {
    std::string name;
    std::string etag;
    std::string last_modified;
    bool continues;
  };
  // The changed query makes it a different URL, so the stored 400,000 bytes need another proof of
  // origin. A strong ETag or a Last-Modified date gives it through If-Range. A weak ETag does not,
  // since it promises equivalent content and not equal bytes.
  const std::array<Case, 4> cases{{
      {"etag", "\"v1\"", "", true},
      {"modified", "", "Wed, 01 Jan 2025 00:00:00 GMT", true},
      {"weak", "W/\"v1\"", "", false},
      {"none", "", "", false},
  }};
  for (const auto& [name, etag, last_modified, continues] : cases) {
    SCOPED_TRACE(name);
    const auto content = random_bytes(1'000'000, 19);
    server_.add_file(name, content, behaving([&](test::FileBehaviour& b) {
                       b.accept_ranges = "";
                       b.etag = etag;
                       b.last_modified = last_modified;
                       b.drop_after = {400'000};
                     }));
    const auto ext = with([&](Options& o) { o.ext = name; });
    ASSERT_FALSE(download(server_.url(name) + "?sig=first", ext));
    const auto finished = download(server_.url(name) + "?sig=second", ext);
    ASSERT_TRUE(finished) << finished.error().debug();
    EXPECT_EQ(sha256_hex(test::read_file(*finished)), sha256_hex(content));
    // The server files both queries under one name, so the latest GET is that of the second URL.
    const auto last = gets(server_.requests(name)).back();
    EXPECT_EQ(last.range, continues ? "bytes=400000-" : "");
    EXPECT_EQ(last.if_range, continues ? (etag.empty() ? last_modified : etag) : "");
  }
}

TEST_F(HttpResumeTest, PartialFilesOfUnknownOriginAreNotContinued) {
  // Same name, same size, but nothing says these bytes came from this URL (another program left them).
  const auto content = random_bytes(3'000'000, 17);
  server_.add_file("a", content);
  test::write_file(partial_file_path(out()), std::string(1000, 'x'));
  test::write_file(part_file_path(out(), 1), std::string(1000, 'x'));
  // The size note agrees with the server, so the missing source note alone has to keep the x bytes
  // from being used.
  ASSERT_TRUE(write_size_note(out(), content.size()));
  const auto finished = download(server_.url("a"));
  ASSERT_TRUE(finished) << finished.error().debug();
  EXPECT_EQ(sha256_hex(test::read_file(*finished)), sha256_hex(content));
}

TEST_F(HttpResumeTest, AChunkAnsweredFromTheWrongByteRestartsOrFails) {
  const auto content = random_bytes(2'097'152, 18);
  // Chunk 1 holds its first 1000 bytes from an earlier attempt.
  write_partial_state("a", content, {0, 1000, 0, 0});

  // The server answers every range from its 512 KiB boundary: the resumed chunk is answered from its own
  // start, which must not be appended; the chunk restarts and then gets what it asks for.
  server_.add_file("a", content, behaving([](test::FileBehaviour& b) { b.range_align = 524'288; }));
  const auto finished = download(server_.url("a"));
  ASSERT_TRUE(finished) << finished.error().debug();
  EXPECT_EQ(sha256_hex(test::read_file(*finished)), sha256_hex(content));
  // Chunk 1 starts at 524,288 and holds 1000 bytes, hence the request from 525,288; rounded down
  // to a multiple of 524,288 it is answered from 524,288.
  EXPECT_TRUE(has_line(log_, "[WARN] Server sent chunk 1 from byte 524288 instead of 525288; restarting the "
                             "chunk from its beginning"));

  // A fresh chunk answered from elsewhere cannot be mended by asking again. Chunks 1 and 3 are both answered
  // wrongly; whichever fails first stops the other.
  server_.add_file("b", content, behaving([](test::FileBehaviour& b) { b.range_align = 1'048'576; }));
  // Chunks 0 and 2 start at 0 and 1,048,576, multiples of the alignment, and get what they ask
  // for. The start 524,288 is rounded down to 0 and 1,572,864 to 1,048,576, which gives the two
  // possible messages.
  const auto failed = download(server_.url("b"), with([](Options& o) { o.ext = "b"; }));
  ASSERT_FALSE(failed);
  const std::array<std::string, 2> expected{"Server sent chunk 1 from byte 0 instead of 524288",
                                            "Server sent chunk 3 from byte 1048576 instead of 1572864"};
  EXPECT_NE(std::find(expected.begin(), expected.end(), failed.error().payload()), expected.end())
      << failed.error().debug();
  // Refused answers leave no part file, so a later attempt cannot mistake their bytes for the
  // chunk's.
  EXPECT_FALSE(std::filesystem::exists(part_file_path(out("b"), 1)));
  EXPECT_FALSE(std::filesystem::exists(part_file_path(out("b"), 3)));
}

TEST_F(HttpResumeTest, AChunkNeverWritesPastItsEnd) {
  const auto content = random_bytes(2'500'000, 19);
  // Chunk 0 asks for the first 625,000 bytes, but the server goes on to the end of the file. The
  // chunk has to stop at its own end, or the joined file would hold bytes twice.
  server_.add_file("a", content, behaving([](test::FileBehaviour& b) { b.ignore_range_end = true; }));
  const auto finished = download(server_.url("a"));
  ASSERT_TRUE(finished) << finished.error().debug();
  EXPECT_EQ(sha256_hex(test::read_file(*finished)), sha256_hex(content));
}

TEST_F(HttpResumeTest, ASingleStreamRestartsWhenItsRangeIsIgnoredOrAnsweredFromElsewhere) {
  struct Case {
    std::string_view what;
    std::function<void(test::FileBehaviour&)> misbehave;
    std::string warning;
  };
  // Both rows restart from byte 0, for different reasons: status 200 means that the range was not
  // applied, and a 206 can still start elsewhere. An alignment of 2^30 exceeds the file size, so
  // the start 250,000 is rounded down to 0.
  const std::array<Case, 2> cases{{
      {"200 to a range", [](test::FileBehaviour& b) { b.ignore_ranges = true; },
       "[WARN] Server ignored Range; restarting native download from byte 0"},
      {"206 from byte 0", [](test::FileBehaviour& b) { b.range_align = 1u << 30; },
       "[WARN] Server sent the download from byte 0 instead of 250000; restarting native download from byte 0"},
  }};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    const std::string name = "f" + std::to_string(i);
    const auto content = random_bytes(1'000'000, 20);
    // The first attempt meets a server that only drops the connection, and stores 250,000 bytes.
    // The wrong range answer is added for the second attempt, which must not append to them.
    auto behaviour = behaving([](test::FileBehaviour& b) { b.drop_after = {250'000}; });
    server_.add_file(name, content, behaviour);
    const auto ext = with([&](Options& o) { o.ext = name; });
    ASSERT_FALSE(download(server_.url(name), ext));
    behaviour.drop_after.clear();
    cases[i].misbehave(behaviour);
    server_.add_file(name, content, behaviour);
    const auto finished = download(server_.url(name), ext);
    ASSERT_TRUE(finished) << finished.error().debug();
    EXPECT_EQ(sha256_hex(test::read_file(*finished)), sha256_hex(content));
    EXPECT_TRUE(has_line(log_, cases[i].warning));
  }
}

TEST_F(HttpResumeTest, AFinishedOrOverlongTemporaryFileAndThe416Case) {
  const auto content = random_bytes(100'000, 21);
  // The name of a case is its extension too, so the three do not share temporary files or notes.
  const auto note_source = [&](const std::string& name) {
    ASSERT_TRUE(write_source_note(out(name), {server_.url(name), ""}));
  };
  // As long as the size: finalized without a GET.
  server_.add_file("done", content, behaving([](test::FileBehaviour& b) { b.accept_ranges = ""; }));
  note_source("done");
  test::write_file(partial_file_path(out("done")), content);
  ASSERT_TRUE(download(server_.url("done"), with([](Options& o) { o.ext = "done"; })));
  // The probe's size of 100,000 equals the length of the temporary file, so nothing is left to
  // request.
  EXPECT_TRUE(gets(server_.requests("done")).empty());
  EXPECT_EQ(test::read_file(out("done")), content);

  // Longer than the size: deleted, then fetched afresh.
  server_.add_file("long", content, behaving([](test::FileBehaviour& b) { b.accept_ranges = ""; }));
  note_source("long");
  test::write_file(partial_file_path(out("long")), content + "extra");
  ASSERT_TRUE(download(server_.url("long"), with([](Options& o) { o.ext = "long"; })));
  EXPECT_EQ(gets(server_.requests("long")).front().range, "");
  EXPECT_EQ(test::read_file(out("long")), content);

  // Size unknown and the range past the end: 416 is a failure.
  server_.add_file("gone", content, behaving([](test::FileBehaviour& b) { b.head_status = 405; }));
  note_source("gone");
  test::write_file(partial_file_path(out("gone")), content);
  // The temporary file holds all 100,000 bytes, so the request starts one past the last byte. With
  // the HEAD refused and no size note, the downloader cannot know that nothing is missing.
  const auto refused = download(server_.url("gone"), with([](Options& o) { o.ext = "gone"; }));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().debug(),
            app::AppError::other("Download failed (HTTP 416 Range Not Satisfiable)").debug());
}

TEST_F(HttpResumeTest, TheSizeNoteSuppliesAMissingSizeAndADifferentSizeDiscards) {
  const auto content = random_bytes(2'097'152, 22);
  // Each part lacks its tail, so there are four ranges to ask for once the size is known.
  write_partial_state("a", content, {5000, 5000, 5000, 5000});
  ASSERT_TRUE(write_size_note(out(), content.size()));

  // The HEAD fails: the note gives the size and the part files count as announced ranges.
  server_.add_file("a", content, behaving([](test::FileBehaviour& b) { b.head_status = 405; }));
  ASSERT_TRUE(download(server_.url("a")));
  EXPECT_EQ(sha256_hex(test::read_file(out())), sha256_hex(content));
  EXPECT_TRUE(has_line(log_, "[INFO] Resuming native chunked download at 20000/2097152 bytes"));
  // 4 * 5000 bytes are on disk already, so 2,097,152 - 20,000 = 2,077,152 bytes are sent.
  EXPECT_EQ(server_.body_bytes_sent("a"), content.size() - 20000);
  EXPECT_FALSE(std::filesystem::exists(size_note_path(out())));
  EXPECT_FALSE(std::filesystem::exists(source_note_path(out())));

  // A note of another size: the old parts go and the file starts afresh.
  const auto longer = random_bytes(2'200'000, 23);
  server_.add_file("b", longer);
  const auto ext = with([](Options& o) { o.ext = "b"; });
  ASSERT_TRUE(write_source_note(out("b"), {server_.url("b"), ""}));
  ASSERT_TRUE(write_size_note(out("b"), 2'097'152));
  // The URL note matches this part of x bytes, so only the size note, 2,097,152 against the
  // server's 2,200,000, can show that it is stale. If it were used, the hash would differ.
  test::write_file(part_file_path(out("b"), 0), std::string(524'288, 'x'));
  ASSERT_TRUE(download(server_.url("b"), ext));
  EXPECT_EQ(sha256_hex(test::read_file(out("b"))), sha256_hex(longer));
}

TEST_F(HttpResumeTest, CompletePartsGetNoRequest) {
  const auto content = random_bytes(2'097'152, 24);
  server_.add_file("a", content);
  ASSERT_TRUE(write_source_note(out(), {server_.url("a"), ""}));
  for (int i = 0; i < 4; ++i) {
    // The four parts cover the file without a gap, so the download needs no more than the probe
    // and the join.
    test::write_file(part_file_path(out(), i), content.substr(static_cast<std::size_t>(i) * 524'288, 524'288));
  }
  ASSERT_TRUE(download(server_.url("a")));
  EXPECT_TRUE(gets(server_.requests("a")).empty());
  EXPECT_EQ(sha256_hex(test::read_file(out())), sha256_hex(content));
}

TEST_F(HttpResumeTest, AJoinThatFailsHalfwayLosesNoByteAndTheNextAttemptFetchesNothingAgain) {
  const auto content = random_bytes(8 * 1024 * 1024, 25);
  // Chunks are 2 MiB and the limit below is 3 MiB. Part 0 becomes the temporary file, and
  // appending part 1 fails after 1 MiB of it.
  const std::size_t chunk = content.size() / 4;
  server_.add_file("a", content);
  {
    // Each part fits under the limit; the temporary file outgrows it halfway through appending part 1.
    FileSizeLimit limit(chunk + chunk / 2);
    const auto failed = download(server_.url("a"));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), app::ErrorKind::Io) << failed.error().debug();
  }
  // Part 0 is gone because its bytes are now the temporary file. Part 1 must still be there: a
  // part may go only after it has been appended completely.
  EXPECT_EQ(folder_names(), (std::vector<std::string>{"clip.mp4.native.ytdl", "clip.mp4.native.ytdl.source",
                                                      "clip.mp4.part", "clip.mp4.part1", "clip.mp4.part2",
                                                      "clip.mp4.part3"}));
  // Exactly one chunk: the half of part 1 that was written has been cut off again. Comparing
  // inside EXPECT_TRUE keeps megabytes of random bytes out of a failure message.
  EXPECT_TRUE(test::read_file(partial_file_path(out())) == content.substr(0, chunk));
  for (int i = 1; i < 4; ++i) {
    EXPECT_TRUE(test::read_file(part_file_path(out(), i)) == content.substr(static_cast<std::size_t>(i) * chunk, chunk))
        << "part " << i;
  }

  // Taken after the failed attempt, which had fetched all four parts; the second attempt must not
  // add to it.
  const auto sent = server_.body_bytes_sent("a");
  const auto path = download(server_.url("a"));
  ASSERT_TRUE(path) << path.error().debug();
  EXPECT_EQ(sha256_hex(test::read_file(out())), sha256_hex(content));
  EXPECT_EQ(folder_names(), std::vector<std::string>{"clip.mp4"});
  EXPECT_EQ(server_.body_bytes_sent("a"), sent);
  EXPECT_TRUE(has_line(log_, "[INFO] Resuming native chunked download at 8388608/8388608 bytes"));
}

// A join cut off by a crash leaves part 0 inside the temporary file, maybe with the start of the part it was
// appending; the parts not yet appended are still there. The next attempt asks only for what no file holds.
TEST_F(HttpResumeTest, AJoinCutOffPartWayIsTakenUpByTheNextAttempt) {
  struct Case {
    const char* name;
    bool ranges;
    std::size_t temporary;               // bytes of the file's beginning in the temporary file
    std::array<std::size_t, 3> parts;    // bytes held by parts 1 to 3 (the chunk's first ones)
    std::vector<std::string> requested;  // Range headers of the GETs, sorted
  };
  constexpr std::size_t kChunk = 524'288;
  // In the first row the temporary file runs 1000 bytes into chunk 1, which part 1 holds as well,
  // so nothing is missing. In the second it covers chunks 0 and 1; part 2 lacks everything from
  // 1,048,576 + 1000 = 1,049,576 on, and part 3 is missing whole. In the third a single stream
  // continues at the end of the temporary file, byte 524,288, and fetches again what the parts
  // hold.
  const std::vector<Case> cases{
      {"cut-appending-part-1", true, kChunk + 1000, {kChunk, kChunk, kChunk}, {}},
      {"part-2-short-part-3-never-fetched", true, 2 * kChunk, {0, 1000, 0},
       {"bytes=1049576-1572863", "bytes=1572864-2097151"}},
      {"no-longer-announcing-ranges", false, kChunk, {kChunk, kChunk, kChunk}, {"bytes=524288-"}},
  };
  const auto content = random_bytes(4 * kChunk, 26);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = c.name;
    server_.add_file(name, content, behaving([&](test::FileBehaviour& b) {
                       if (!c.ranges) {
                         b.accept_ranges = "";
                       }
                     }));
    ASSERT_TRUE(write_source_note(out(), {server_.url(name), ""}));
    test::write_file(partial_file_path(out()), content.substr(0, c.temporary));
    for (std::size_t i = 0; i < c.parts.size(); ++i) {
      // A count of 0 writes no file at all, as for a part that was never begun or has already been
      // appended.
      if (c.parts[i] > 0) {
        test::write_file(part_file_path(out(), static_cast<int>(i + 1)), content.substr((i + 1) * kChunk, c.parts[i]));
      }
    }
    const auto path = download(server_.url(name));
    ASSERT_TRUE(path) << path.error().debug();
    EXPECT_EQ(sha256_hex(test::read_file(out())), sha256_hex(content));
    std::vector<std::string> requested;
    for (const auto& request : gets(server_.requests(name))) {
      requested.push_back(request.range);
    }
    // Parallel ranges arrive in any order, so both lists are compared sorted as text.
    std::sort(requested.begin(), requested.end());
    EXPECT_EQ(requested, c.requested);
    // The rows share one output name, so the finished file would make the next download fail. This
    // removes the folder itself, which therefore has to be made again.
    std::filesystem::remove_all(dir_.path());
    std::filesystem::create_directories(dir_.path());
  }
}

}  // namespace
}  // namespace vd::engine::downloader
