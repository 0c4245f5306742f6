/*
 * Drives download_tool_file() against loopback servers and checks what ends up on disk, which
 * error is returned and which tries are logged. A download with a checksum first fetches the
 * published sums, then the program, and installs the program if the two match. Tries are nested:
 * URL forms outermost, then proxy candidates, then three attempts. The fixture's host serves the
 * bodies, sources() sets the mirrors and proxies that widen the search, and release() builds a
 * request for one of the host's folders. Further servers stall, stay silent or send without end to
 * reach the limits and cancellation.
 */
#include <sys/stat.h>

#include <array>
#include <future>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/logging.h"
#include "engine/tools/provision.h"
#include "platform/sha256.h"
#include "support/cancel_deadline.h"
#include "support/log_capture.h"
#include "support/fake_release_host.h"
#include "support/loopback_server.h"
#include "support/peak_memory.h"
#include "support/scoped_env.h"
#include "support/silent_server.h"
#include "support/temp_dir.h"

namespace vd::engine::tools {
namespace {

namespace fs = std::filesystem;

// /good/ holds a tool and its sums, /tampered/ a tool whose sums belong to another body, /sums-only/ the sums of
// the good tool without the tool, /small/ and /exact/ bodies just under and at the size floor; every other path
// answers 404.
class ToolDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without this, the machine's proxies would add candidates and change the number and wording
    // of the logged tries.
    for (const char* name : {"HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "http_proxy", "https_proxy", "all_proxy"}) {
      env_.unset(name);
    }
    host_.add("/good/yt-dlp_linux", good_);
    // The sum of another file comes first, so the right one has to be found by name and not by
    // position.
    host_.add("/good/SHA2-256SUMS",
              platform::sha256_hex("other") + "  yt-dlp.exe\n" + platform::sha256_hex(good_) + "  yt-dlp_linux\n");
    host_.add("/tampered/yt-dlp_linux", test::release_body(2'000'000, 'b'));
    host_.add("/tampered/SHA2-256SUMS", platform::sha256_hex(good_) + "  yt-dlp_linux\n");
    host_.add("/sums-only/SHA2-256SUMS", platform::sha256_hex(good_) + "  yt-dlp_linux\n");
    host_.add("/small/tool", test::release_body(999'999, 'c'));
    host_.add("/exact/tool", test::release_body(1'000'000, 'd'));
    host_.start();
    // The default has no mirrors or proxies, so a failing file gets exactly three tries: one form,
    // one direct connection.
    sources({});
  }

  // Replaces the whole set of sources, so a test calls it again to add mirrors or proxies and must
  // do so before downloading.
  void sources(std::vector<std::string> mirrors, std::vector<std::string> local_proxies = {}) {
    override_tool_sources_for_testing({.ytdlp_url = url("/good/yt-dlp_linux"),
                                       .ytdlp_sums_url = url("/good/SHA2-256SUMS"),
                                       .deno_url = url("/missing"),
                                       .deno_sums_url = url("/missing"),
                                       .mirror_prefixes = std::move(mirrors),
                                       .local_proxies = std::move(local_proxies)});
  }

  std::string url(std::string_view path) const { return host_.url(path); }

  // A folder the host does not know, such as "missing", gives 404 for both the program and its
  // sums.
  ToolDownload release(std::string_view folder, const fs::path& target) const {
    return {.url = url(fmt::format("/{}/yt-dlp_linux", folder)),
            .target = target,
            .checksum = PublishedChecksum{url(fmt::format("/{}/SHA2-256SUMS", folder)), "yt-dlp_linux"},
            .executable = true};
  }

  test::ScopedEnv env_;
  test::TempDir dir_;
  const std::string good_ = test::release_body(2'000'000, 'a');
  test::FakeReleaseHost host_;
};

TEST_F(ToolDownloadTest, VerifiedReleaseIsPutInPlaceExecutable) {
  const test::LogCapture log;
  // Neither 3rd nor yt-dlp exists yet, so the download has to create both folders.
  const fs::path target = dir_ / "3rd" / "yt-dlp" / "yt-dlp";
  const auto result = download_tool_file(release("good", target));
  ASSERT_TRUE(result) << result.error().debug();
  EXPECT_TRUE(test::read_file(target) == good_);
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  // The mask leaves out the file type bits, which st_mode carries as well.
  EXPECT_EQ(info.st_mode & 0777, 0755u);
  // The program should be the single entry in its folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator()), 1)
      << "a temporary file was left behind";
  // The exact list also fixes the order: sums before program, and both obtained at the first try.
  EXPECT_EQ(log.lines_of(log::targets::kTools),
            (std::vector<std::string>{
                fmt::format("[INFO] Fetching published sums {} (proxy=none, try 1/3)", url("/good/SHA2-256SUMS")),
                fmt::format("[INFO] Downloading {} -> {} (proxy=none, try 1/3)", url("/good/yt-dlp_linux"),
                            target.string()),
                fmt::format("[INFO] Downloaded 2000000 bytes to {}", target.string())}));
}

TEST_F(ToolDownloadTest, TamperedFileIsRefusedOnEveryFormAndTheOldFileStays) {
  sources({url("/m1/"), url("/m2/")});
  const fs::path target = dir_ / "yt-dlp";
  test::write_file(target, "old program");
  const test::LogCapture log;
  const auto result = download_tool_file(release("tampered", target));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), app::ErrorKind::Other);
  EXPECT_TRUE(result.error().payload().starts_with("Downloaded file failed verification")) << result.error().payload();
  // The sum is checked before the target is touched, so a refused download costs the user nothing.
  EXPECT_EQ(test::read_file(target), "old program");
  const auto lines = log.lines();
  const auto refusals = std::ranges::count_if(lines, [](const std::string& line) {
    return line.starts_with(
        "[WARN][video_downloader_lib::engine::tools] Download failed: Downloaded file failed verification");
  });
  // Three forms (origin, m1, m2) with three tries each over the direct connection. A mismatch is
  // retried like any other failure, and the program fetched through a mirror is held to the same
  // sum.
  EXPECT_EQ(refusals, 9);
}

// Every URL form through every proxy candidate, three tries each, in that nesting; a proxy text the client cannot
// take fails its tries like any other.
TEST_F(ToolDownloadTest, TriesEveryFormAndProxyInOrder) {
  test::LoopbackServer proxy;
  // Handling the request before routing lets this server answer any URL sent to it as a proxy,
  // here always with 404.
  proxy.routes().set_pre_routing_handler([](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    return httplib::Server::HandlerResponse::Handled;
  });
  proxy.start();
  const std::string http_proxy = proxy.url("");
  const std::string bad_proxy = "ftp://127.0.0.1:1";
  // The HTTP proxy is listed twice on purpose; the expected log below has it once, so duplicates
  // must be dropped.
  sources({url("/m1/"), url("/m2/")}, {http_proxy, bad_proxy, http_proxy});
  const fs::path target = dir_ / "tool";
  const std::string missing = url("/missing/tool");
  const test::LogCapture log;

  // Without a checksum there is no fetch of sums, so the log holds nothing but the tries for the
  // file itself.
  const auto result = download_tool_file({.url = missing, .target = target});

  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), app::ErrorKind::Other);
  // The error returned is that of the last try, and the last candidate in the order is the proxy
  // with the unsupported scheme.
  EXPECT_TRUE(result.error().payload().starts_with("Invalid proxy ftp://127.0.0.1:1: ")) << result.error().payload();
  std::vector<std::string> expected;
  // Three forms, three candidates and three attempts make 27 tries, and with a start and a failure
  // line for each the log has 54 lines.
  for (const std::string& form : {missing, url("/m1/") + missing, url("/m2/") + missing}) {
    for (const std::string& candidate : {std::string("none"), http_proxy, bad_proxy}) {
      const std::string failure = candidate == bad_proxy
                                      ? "[WARN] Download failed: Invalid proxy ftp://127.0.0.1:1: "
                                      : "[WARN] Download failed: Failed to update download tools (HTTP 404 Not Found)";
      for (int attempt = 1; attempt <= 3; ++attempt) {
        expected.push_back(fmt::format("[INFO] Downloading {} -> {} (proxy={}, try {}/3)", form, target.string(),
                                       candidate, attempt));
        expected.push_back(failure);
      }
    }
  }
  const auto messages = log.lines_of(log::targets::kTools);
  ASSERT_EQ(messages.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // Compared by their beginnings because the text after "Invalid proxy ...: " is not fixed here.
    EXPECT_TRUE(messages[i].starts_with(expected[i])) << i << ": " << messages[i] << "\nexpected: " << expected[i];
  }
  EXPECT_FALSE(fs::exists(target));
}

// The direct try finds nothing; the local HTTP proxy answers every request with the release.
TEST_F(ToolDownloadTest, ProxyCandidateThatWorksEndsTheCall) {
  test::LoopbackServer proxy;
  // As a proxy, this server sees the address of the origin in the request and tells sums from
  // program by its ending.
  proxy.routes().set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.target.ends_with("SUMS") ? platform::sha256_hex(good_) + "  yt-dlp_linux\n" : good_,
                    "application/octet-stream");
    return httplib::Server::HandlerResponse::Handled;
  });
  proxy.start();
  sources({}, {proxy.url("")});
  const fs::path target = dir_ / "yt-dlp";
  const test::LogCapture log;
  // The origin answers 404 for this folder, so success can come from the proxy alone.
  const auto result = download_tool_file(release("missing", target));
  ASSERT_TRUE(result) << result.error().debug();
  EXPECT_TRUE(test::read_file(target) == good_);
  const auto lines = log.lines_of(log::targets::kTools);
  const auto through_proxy = [&](const std::string& line) {
    return line.find("(proxy=" + proxy.url("") + ", try 1/3)") != std::string::npos;
  };
  // Sums and program are separate fetches that go through the candidates on their own, so the
  // proxy's first try is logged twice.
  EXPECT_EQ(std::ranges::count_if(lines, through_proxy), 2)
      << "the sums and the program: " << testing::PrintToString(lines);
}

// The program may come through a mirror, its sums never: a mirror serving a program of its own with sums to
// match is refused, and without the origin's sums nothing is fetched at all. The old program stays either way.
TEST_F(ToolDownloadTest, SumsComeOnlyFromTheOrigin) {
  const std::string forged = test::release_body(2'000'000, 'f');
  struct Case {
    std::string_view origin_folder;
    std::string mirror_body;
    std::string_view error_start;  // empty: the mirror's program is installed
  };
  // In the first case the origin's sums expose the forged body. In the second there are no origin
  // sums, so the program is not requested. In the third the mirror's body matches the origin's
  // sums and is accepted, which shows that mirrors themselves are not ruled out.
  const std::vector<Case> cases = {
      {"sums-only", forged, "Downloaded file failed verification"},
      {"missing", forged,
       "Download refused: the published SHA-256 sums could not be had from 127.0.0.1 (Failed to update download "
       "tools (HTTP 404 Not Found))"},
      {"sums-only", good_, ""},
  };
  for (const Case& c : cases) {
    test::LoopbackServer mirror;
    std::mutex hits_mutex;
    std::vector<std::string> mirror_hits;
    mirror.routes().set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
      {
        // The handler runs on the server's own threads, while the test reads the list on this one.
        std::lock_guard lock(hits_mutex);
        mirror_hits.push_back(req.path);
      }
      const bool sums = req.path.ends_with("SUMS");
      // The mirror offers sums that fit its own body, so a download that accepted them would
      // install the forged program.
      res.set_content(sums ? platform::sha256_hex(c.mirror_body) + "  yt-dlp_linux\n" : c.mirror_body,
                      "application/octet-stream");
      return httplib::Server::HandlerResponse::Handled;
    });
    mirror.start();
    sources({mirror.url("/")});
    const fs::path target = dir_ / "yt-dlp";
    // Written anew for every case, because all of them use the same target.
    test::write_file(target, "old program");

    const auto result = download_tool_file(release(c.origin_folder, target));

    std::lock_guard lock(hits_mutex);
    EXPECT_TRUE(std::ranges::none_of(mirror_hits, [](const std::string& path) { return path.ends_with("SUMS"); }))
        << "the mirror was asked for sums: " << testing::PrintToString(mirror_hits);
    if (c.error_start.empty()) {
      ASSERT_TRUE(result) << result.error().debug();
      EXPECT_TRUE(test::read_file(target) == good_);
      continue;
    }
    ASSERT_FALSE(result) << c.origin_folder;
    EXPECT_TRUE(result.error().payload().starts_with(c.error_start)) << result.error().payload();
    EXPECT_EQ(test::read_file(target), "old program");
  }
}

TEST_F(ToolDownloadTest, CancellingStopsAStalledDownload) {
  test::LoopbackServer slow;
  slow.routes().Get("/stall", [&slow](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream", [&slow](size_t offset, httplib::DataSink& sink) {
      // One byte gets the body going; after that nothing more is sent, which leaves the client
      // waiting in the middle of a transfer.
      if (offset == 0) {
        return sink.write("x", 1);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the server's pacing
      // Returning true without writing keeps the response open. It ends when the server is
      // stopping or the client has gone, so the handler cannot hold up the shutdown.
      return !slow.stopping() && sink.is_writable();
    });
  });
  slow.start();
  platform::CancelToken token;
  auto run = std::async(std::launch::async, [&] {
    return download_tool_file({.url = slow.url("/stall"), .target = dir_ / "tool"}, token);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let the transfer start; not needed for the outcome
  token.cancel();
  // Waits with a limit, so a cancel that has no effect shows up as a named failure and not as a
  // test that hangs.
  const auto result = test::result_within(run, "the cancelled tool download");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), app::AppError::other("Download cancelled"));
  EXPECT_FALSE(fs::exists(dir_ / "tool"));
}

// A host that accepts the connection and never answers holds the call only until its token trips, by a cancel
// or by a deadline, and the connection is let go.
TEST_F(ToolDownloadTest, AHostThatNeverAnswersIsLeftWhenTheTokenTrips) {
  using namespace std::chrono_literals;
  for (const bool by_deadline : {false, true}) {
    test::SilentServer stalled;
    // The deadline is set before the connection exists, so its 500 ms also cover connecting.
    const auto token = by_deadline ? platform::CancelToken().with_deadline(platform::CancelToken::Clock::now() + 500ms)
                                   : platform::CancelToken();
    auto run = std::async(std::launch::async, [&] {
      // Since sums are fetched first, it is the request for /SUMS that hangs here.
      return download_tool_file({.url = stalled.url("/tool"),
                                 .target = dir_ / "tool",
                                 .checksum = PublishedChecksum{stalled.url("/SUMS"), "tool"}},
                                token);
    });
    // Makes sure the cancel arrives while the call is waiting for an answer and not before it has
    // connected.
    ASSERT_TRUE(stalled.wait_connected(10s)) << by_deadline;
    if (!by_deadline) {
      token.cancel();
    }
    EXPECT_EQ(test::result_within(run, "the tool download whose token tripped"), app::fail(app::cancelled_error()))
        << by_deadline;
    // Returning to the caller is not enough: an abandoned connection left open would go on using a
    // socket on both sides.
    EXPECT_TRUE(stalled.wait_client_closed(5s)) << by_deadline;
    EXPECT_FALSE(fs::exists(dir_ / "tool"));
  }
}

// A broken mirror's endless answer fails each try at the cap; the body goes to disk as it comes, so the process
// never holds it.
TEST_F(ToolDownloadTest, AnEndlessBodyFailsAtTheCapWithoutBeingHeldInMemory) {
  constexpr std::uint64_t kCap = 64 * 1024 * 1024;
  test::LoopbackServer endless;
  endless.routes().Get("/endless", [&endless](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream", [&endless](size_t, httplib::DataSink& sink) {
      // At 64 KiB a piece, 1024 pieces reach the cap of 64 MiB.
      static const std::string piece = test::release_body(64 * 1024, 'e');
      // The write fails once the client has hung up, which ends the otherwise endless body for
      // that try.
      return !endless.stopping() && sink.write(piece.data(), piece.size());
    });
  });
  endless.start();
  // The peak would otherwise include earlier tests and could hide growth in this one; the result
  // is printed with a failure, since a reset may not have worked.
  const bool reset = test::reset_peak_resident_bytes();
  const auto before = test::peak_resident_bytes();
  const auto result = download_tool_file({.url = endless.url("/endless"), .target = dir_ / "tool", .max_bytes = kCap});
  const auto grown = test::peak_resident_bytes() - before;
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), app::AppError::other("Download refused: the file is larger than 64 MiB"));
  // Sanitizers add memory of their own, so the bound would not be meaningful in such a build.
  if (!test::kSanitizedBuild) {
    // A quarter of the cap is 16 MiB, far below the 64 MiB that holding one body in memory would
    // take.
    EXPECT_LT(grown, kCap / 4) << "peak reset: " << reset;
  }
  EXPECT_TRUE(fs::is_empty(dir_.path())) << "no temporary file is left";

  // The program's URL is good here, but the sums have their own cap of 1 MiB. Running into it
  // fails the whole call, since the program cannot be checked without them.
  const auto sums = download_tool_file(
      {.url = url("/good/yt-dlp_linux"), .target = dir_ / "tool", .checksum = PublishedChecksum{endless.url("/endless"), "tool"}});
  ASSERT_FALSE(sums);
  EXPECT_TRUE(sums.error().payload().ends_with("(the sums file is larger than 1 MiB)")) << sums.error().payload();
}

TEST_F(ToolDownloadTest, SizeFloor) {
  const fs::path small_target = dir_ / "small";
  test::write_file(small_target, "older file");
  const test::LogCapture log;
  const auto small = download_tool_file({.url = url("/small/tool"), .target = small_target});
  ASSERT_FALSE(small);
  EXPECT_EQ(small.error(), app::AppError::other("Download failed"));
  // Unlike a refused checksum, a body below the floor costs the older file too: the download is
  // reported as written to the target before its size is judged, and the target is gone
  // afterwards.
  EXPECT_FALSE(fs::exists(small_target));
  const auto messages = log.lines_of(log::targets::kTools);
  // Three tries with three lines each: the start, the bytes written and the size warning.
  ASSERT_EQ(messages.size(), 9u);
  EXPECT_EQ(messages[1], fmt::format("[INFO] Downloaded 999999 bytes to {}", small_target.string()));
  EXPECT_EQ(messages[2], "[WARN] Download too small (999999 bytes), retrying");

  // For a download the floor itself is enough, whereas is_valid_deno_executable() asks for more
  // than the floor.
  const auto exact = download_tool_file({.url = url("/exact/tool"), .target = dir_ / "exact"});
  ASSERT_TRUE(exact) << exact.error().debug();
  EXPECT_EQ(fs::file_size(dir_ / "exact"), 1'000'000u);
}

TEST_F(ToolDownloadTest, UncreatableFolderFailsAtOnce) {
  test::write_file(dir_ / "plain-file", "x");
  const test::LogCapture log;
  // A plain file stands where a parent folder is needed, so the folder cannot be created.
  const auto result = download_tool_file(release("good", dir_ / "plain-file" / "sub" / "yt-dlp"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), app::ErrorKind::Io);
  // The empty log shows that the folder is prepared before the first request and that this failure
  // is not retried.
  EXPECT_TRUE(log.lines_of(log::targets::kTools).empty());
}

TEST_F(ToolDownloadTest, ConcurrentCallsForOneTargetBothSucceed) {
  const fs::path target = dir_ / "yt-dlp";
  // Both calls write to the same target at the same time, so their partial files must not get in
  // each other's way. Whichever finishes last, the target has to hold one complete body.
  auto first = std::async(std::launch::async, [&] { return download_tool_file(release("good", target)); });
  auto second = std::async(std::launch::async, [&] { return download_tool_file(release("good", target)); });
  EXPECT_TRUE(first.get());
  EXPECT_TRUE(second.get());
  EXPECT_TRUE(test::read_file(target) == good_);
}

TEST(ToolProxyCandidates, SystemFirstThenNoneThenNewLocalOnes) {
  const std::vector<std::string> local{"socks5://127.0.0.1:10808", "http://127.0.0.1:10808", "http://127.0.0.1:7890"};
  // nullopt stands for the direct connection, which comes first when the system names no proxy.
  EXPECT_EQ(tool_proxy_candidates({}, local),
            (std::vector<ProxyCandidate>{std::nullopt, local[0], local[1], local[2]}));
  // The system's first proxy is also the third local one, so it keeps its early place and is not
  // repeated at the end. The socks5 entry on the same port counts as a different candidate,
  // because the whole text is compared.
  EXPECT_EQ(tool_proxy_candidates({"http://127.0.0.1:7890", "socks5://127.0.0.1:7890"}, local),
            (std::vector<ProxyCandidate>{"http://127.0.0.1:7890", "socks5://127.0.0.1:7890", std::nullopt, local[0],
                                         local[1]}));
  // A mirror form is the prefix followed by the complete original URL, scheme included, and the
  // origin is tried before the mirrors.
  EXPECT_EQ(tool_url_forms("https://h/x", {"https://m1/", "https://m2/"}),
            (std::vector<std::string>{"https://h/x", "https://m1/https://h/x", "https://m2/https://h/x"}));
}

}  // namespace
}  // namespace vd::engine::tools
