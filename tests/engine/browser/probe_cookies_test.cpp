/*
 * Follows browser cookies on their way to a Netscape cookie file: one cookie becomes one row, the
 * domain filter picks rows, rows become text, and the text replaces a file on disk. The later
 * tests run that whole path through export_probe_cookies against a fake view, which holds prepared
 * cookies and records its reads. They pin the read order, the merging of duplicates, the log
 * lines, what happens to an earlier file, cancellation, and how simultaneous exports share work.
 * The export path comes from XDG_DATA_HOME, so the fixture points that variable at a temporary
 * directory before a test body runs.
 */
#include "engine/browser/probe_cookies.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/browser/youtube_cookies.h"
#include "fake_probe_view.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace vd::engine::browser {
namespace {

// A fixed clock for the row tests, earlier than the 1'800'000'000 expiry that cookie() sets, so
// that expiry still lies ahead and is carried over unchanged.
constexpr std::int64_t kNow = 1'700'000'000;

WebCookie cookie(std::string name, std::optional<std::string> domain) {
  return {.name = std::move(name), .value = "v", .domain = std::move(domain), .path = "/", .secure = true,
          .http_only = false, .expires = 1'800'000'000};
}

// The name and value may hold tabs or line breaks here; the domain is a valid one, so a rejected
// row can only be due to the text passed in.
WebCookie named(std::string name, std::string value) {
  WebCookie made = cookie(std::move(name), "youtube.com");
  made.value = std::move(value);
  return made;
}

// Each case changes one thing against a complete cookie. An empty optional as the expected row
// means the cookie is left out of the file altogether, not written with gaps.
TEST(CookieToNetscapeRow, DomainPathSecureAndExpiryFollowTheFileRules) {
  struct Case {
    std::string label;
    WebCookie cookie;
    std::optional<std::string> hint;
    std::optional<NetscapeCookieRow> expected;
  };
  // The row most domain cases share: only the domain varies, so a mismatch in these cases points
  // at the domain rule.
  const auto row = [](std::string domain) {
    return NetscapeCookieRow{.domain = std::move(domain), .path = "/", .name = "SID", .value = "v", .secure = true,
                             .http_only = false, .expires = 1'800'000'000};
  };
  // With path, secure and expires unset, every default is used at once: path "/", secure true, and
  // expiry kNow + 604'800 = 1'700'604'800, which is seven days of 86'400 seconds.
  WebCookie bare = cookie("SID", std::nullopt);
  bare.path.reset();
  bare.secure.reset();
  bare.expires.reset();
  // An expiry of 0 is present but treated like an unset one, so this cookie also gets the
  // seven-day default.
  WebCookie expired = cookie("SID", ".youtube.com");
  expired.expires = 0;
  WebCookie http_only = cookie("SID", ".youtube.com");
  http_only.http_only = true;
  http_only.secure = false;
  // Domains are trimmed, lose one leading dot, and get a dot in front if they have several labels:
  // " youtube.com " ends as ".youtube.com", while "localhost" stays bare. The domain ". " trims to
  // "." and then to nothing, so the hint "..google.com" steps in, loses both dots and comes out as
  // ".google.com". Tabs and line breaks are refused because they separate fields and rows; the
  // line feed case would otherwise add a second row for another domain.
  const std::vector<Case> cases{
      {"leading dot kept", cookie("SID", ".youtube.com"), std::nullopt, row(".youtube.com")},
      {"dot put in front", cookie("SID", "youtube.com"), std::nullopt, row(".youtube.com")},
      {"one dot removed, the second kept", cookie("SID", "..youtube.com"), std::nullopt, row(".youtube.com")},
      {"blanks trimmed", cookie("SID", " youtube.com "), std::nullopt, row(".youtube.com")},
      {"single label unchanged", cookie("SID", "localhost"), std::nullopt, row("localhost")},
      {"no domain takes the hint", cookie("SID", std::nullopt), "youtube.com", row(".youtube.com")},
      {"empty domain takes the hint without its dots", cookie("SID", ". "), "..google.com", row(".google.com")},
      {"no domain and no hint", cookie("SID", std::nullopt), std::nullopt, std::nullopt},
      {"no name", cookie("", ".youtube.com"), std::nullopt, std::nullopt},
      {"a tab in the value", named("SID", "a\tb"), std::nullopt,
       std::nullopt},
      {"a line feed in the value", named("SID", "a\n.evil.example\tTRUE"),
       std::nullopt, std::nullopt},
      {"a line break in the name", named("S\r\nID", "v"), std::nullopt,
       std::nullopt},
      {"defaults: path /, secure, a week from now", bare, "youtube.com",
       NetscapeCookieRow{.domain = ".youtube.com", .path = "/", .name = "SID", .value = "v", .secure = true,
                         .http_only = false, .expires = kNow + 604'800}},
      {"an expiry of zero counts as none", expired, std::nullopt,
       NetscapeCookieRow{.domain = ".youtube.com", .path = "/", .name = "SID", .value = "v", .secure = true,
                         .http_only = false, .expires = kNow + 604'800}},
      {"flags carried", http_only, std::nullopt,
       NetscapeCookieRow{.domain = ".youtube.com", .path = "/", .name = "SID", .value = "v", .secure = false,
                         .http_only = true, .expires = 1'800'000'000}},
  };
  for (const auto& c : cases) {
    // The view points into the string owned by the case, which outlives the call because cases is
    // iterated by reference.
    const auto hint = c.hint ? std::optional<std::string_view>(*c.hint) : std::nullopt;
    EXPECT_EQ(cookie_to_netscape_row(c.cookie, hint, kNow), c.expected) << c.label;
  }
}

TEST(IsYoutubeCookieDomain, TheFiveDomainsAndTheSubDomainsOfFour) {
  // Matching ignores case and leading dots and works on whole labels: "rr1.googlevideo.com"
  // passes, but "notyoutube.com" fails although it ends in the same letters, and
  // "youtube.com.evil.example" fails because the known name is not at the end. Sub-domains of
  // youtu.be are refused, unlike those of the other four. Strings that are empty or only dots
  // match nothing.
  const std::vector<std::pair<std::string, bool>> cases{
      {"youtube.com", true},        {".youtube.com", true},         {"..WWW.YouTube.com", true},
      {"youtu.be", true},           {"www.youtu.be", false},        {"youtube-nocookie.com", true},
      {"x.youtube-nocookie.com", true}, {"rr1.googlevideo.com", true}, {".google.com", true},
      {"accounts.google.com", true}, {"notyoutube.com", false},      {"youtube.com.evil.example", false},
      {"google.co.uk", false},      {"", false},                    {"...", false},
      {"example.com", false},
  };
  for (const auto& [domain, expected] : cases) {
    EXPECT_EQ(is_youtube_cookie_domain(domain), expected) << domain;
  }
}

TEST(NetscapeCookieText, HeaderThenOneTabSeparatedLinePerRow) {
  // The rows cover both values of the second column, which is TRUE for a domain with a leading dot
  // and FALSE for "localhost". An http_only row keeps its place but gets the "#HttpOnly_" prefix.
  // Blanks and quotes in names and values pass through unescaped, and a negative expiry is printed
  // as it is. The last two rows, with a blank domain and an empty name, leave no line behind.
  const std::vector<NetscapeCookieRow> rows{
      {.domain = ".youtube.com", .path = "/", .name = "PREF", .value = "f6=40000000&tz=UTC", .secure = true,
       .http_only = false, .expires = 1'800'000'000},
      {.domain = "localhost", .path = "/app", .name = "a b", .value = "\"quoted\"", .secure = false,
       .http_only = false, .expires = -5},
      {.domain = ".google.com", .path = "/", .name = "SID", .value = "secret", .secure = true, .http_only = true,
       .expires = 42},
      {.domain = "  ", .path = "/", .name = "dropped", .value = "x", .secure = true, .http_only = false, .expires = 1},
      {.domain = ".youtube.com", .path = "/", .name = "", .value = "x", .secure = true, .http_only = false,
       .expires = 1},
  };
  EXPECT_EQ(netscape_cookie_text(rows),
            "# Netscape HTTP Cookie File\n"
            "# RizuviDodizEdivededir probe export\n"
            ".youtube.com\tTRUE\t/\tTRUE\t1800000000\tPREF\tf6=40000000&tz=UTC\n"
            "localhost\tFALSE\t/app\tFALSE\t-5\ta b\t\"quoted\"\n"
            "#HttpOnly_.google.com\tTRUE\t/\tTRUE\t42\tSID\tsecret\n");
}

TEST(WriteNetscapeCookieFile, ReplacesTheWholeFileReadableByItsOwnerOnly) {
  const vd::test::TempDir dir;
  // The "nested" folder does not exist yet, so the write also has to create the parent
  // directories.
  const auto path = dir / "nested" / "probe-cookies.txt";
  const std::vector<NetscapeCookieRow> first{{.domain = ".youtube.com", .path = "/", .name = "SID", .value = "1",
                                              .secure = true, .http_only = true, .expires = 9}};
  ASSERT_TRUE(write_netscape_cookie_file(path, first));
  EXPECT_EQ(vd::test::read_file(path), netscape_cookie_text(first));
  struct stat file {};
  ASSERT_EQ(::stat(path.c_str(), &file), 0);
  // The file holds session values, so group and others must have no access; the mask drops the
  // file type bits of st_mode and leaves the permissions alone.
  EXPECT_EQ(file.st_mode & 0777, 0600U);

  // Writing no rows still succeeds and leaves just the two header lines, which shows that the
  // earlier row is replaced and not appended to.
  ASSERT_TRUE(write_netscape_cookie_file(path, {}));
  EXPECT_EQ(vd::test::read_file(path), "# Netscape HTTP Cookie File\n# RizuviDodizEdivededir probe export\n");
  EXPECT_FALSE(cookie_file_has_youtube_cookies(path)) << "a file of headers only is not handed to yt-dlp";
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir / "nested")) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"probe-cookies.txt"}) << "no temporary file left behind";

  // Two failures at different steps: here the parent path is a regular file, so no folder can
  // exist there; further down the target itself is a directory, so the content cannot take its
  // place. Both come back as errors and not as exceptions.
  vd::test::write_file(dir / "file", "");
  const auto folder_is_a_file = write_netscape_cookie_file(dir / "file" / "cookies.txt", first);
  ASSERT_FALSE(folder_is_a_file);
  EXPECT_EQ(folder_is_a_file.error().kind(), app::ErrorKind::Other);
  std::filesystem::create_directories(dir / "taken");
  const auto target_is_a_folder = write_netscape_cookie_file(dir / "taken", first);
  ASSERT_FALSE(target_is_a_folder);
  EXPECT_TRUE(target_is_a_folder.error().display().starts_with("Failed to write cookies: "))
      << target_is_a_folder.error().display();
}

// Gives each test its own data directory and a fake view. home_ is declared before env_ because
// the constructor needs its path, and members are destroyed in reverse, so env_ goes before the
// directory its variable names.
class ExportProbeCookiesTest : public ::testing::Test {
 protected:
  ExportProbeCookiesTest() { env_.set("XDG_DATA_HOME", home_.path().string()); }

  [[nodiscard]] std::filesystem::path export_file() const {
    return home_ / "RizuviDodizEdivededir" / "probe-cookies.txt";
  }

  vd::test::FakeProbeView view_;

 private:
  vd::test::TempDir home_;
  vd::test::ScopedEnv env_;
};

// Whole seconds, the unit of the expiry column, so the values can be compared directly with the
// exported text.
std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The prepared reads overlap on purpose. SID and NID each appear twice, with and without the
// leading dot, and become equal once the domain is normalised, so the first occurrence wins. theme
// belongs to another site and is dropped. The session cookie has no domain and takes
// ".youtube.com" from the address it was read for. That leaves three rows.
TEST_F(ExportProbeCookiesTest, WritesEachYoutubeCookieOnceInReadOrderAndLogsNoCookieText) {
  WebCookie session = cookie("__Secure-3PSIDTS", std::nullopt);
  session.expires.reset();
  session.value = "session-secret";
  view_.set_all_cookies(std::vector<WebCookie>{cookie("SID", ".youtube.com"), cookie("theme", ".example.com"),
                                               cookie("NID", "google.com")});
  view_.set_cookies_for("https://www.youtube.com/", std::vector<WebCookie>{cookie("SID", "youtube.com"), session});
  // One failed address must not fail the export: the addresses after it are still read and the
  // rows already found are written.
  view_.set_cookies_for("https://youtube.com/", std::unexpected(std::string("no such host")));
  view_.set_cookies_for("https://accounts.google.com/", std::vector<WebCookie>{cookie("NID", ".google.com")});

  const vd::test::LogCapture log;
  // The session cookie has no expiry, so the export uses the real clock plus a week. Readings
  // taken before and after the call bound that value without demanding an exact second.
  const auto before = unix_now();
  const auto exported = export_probe_cookies(view_);
  const auto after = unix_now();
  ASSERT_TRUE(exported) << exported.error().display();
  ASSERT_TRUE(exported->has_value());
  EXPECT_EQ(**exported, export_file());
  // The read of all cookies comes first and the four addresses follow in a fixed order, which also
  // fixes the order of rows in the file.
  EXPECT_EQ(view_.reads(), (std::vector<std::string>{"*", "https://www.youtube.com/", "https://youtube.com/",
                                                     "https://www.google.com/", "https://accounts.google.com/"}));

  const std::string text = vd::test::read_file(export_file());
  const std::string head =
      "# Netscape HTTP Cookie File\n"
      "# RizuviDodizEdivededir probe export\n"
      ".youtube.com\tTRUE\t/\tTRUE\t1800000000\tSID\tv\n"
      ".google.com\tTRUE\t/\tTRUE\t1800000000\tNID\tv\n"
      ".youtube.com\tTRUE\t/\tTRUE\t";
  // This has to be fatal: the text after the head is cut out next, and substr throws if the file
  // is shorter than the head. The head stops right before the third row's expiry, the one field
  // that depends on the clock.
  ASSERT_TRUE(text.starts_with(head)) << text;
  const std::string rest = text.substr(head.size());
  const auto expires = std::stoll(rest.substr(0, rest.find('\t')));
  EXPECT_GE(expires, before + 604'800);
  EXPECT_LE(expires, after + 604'800);
  EXPECT_TRUE(rest.ends_with("\t__Secure-3PSIDTS\tsession-secret\n")) << rest;
  EXPECT_TRUE(cookie_file_has_youtube_cookies(export_file()));

  const auto lines = log.lines_of("video_downloader_lib::engine::cookies");
  ASSERT_EQ(lines.size(), 1U) << "markers found: no warning; the failed read is a debug line";
  EXPECT_EQ(lines[0], "[INFO] Exported 3 YouTube-related cookies from Browser Probe → " + export_file().string() +
                          " (login_markers=true)");
  // Looks at every captured line, whatever its target or level, so a debug line that printed the
  // value would fail too.
  for (const auto& line : log.lines()) {
    EXPECT_EQ(line.find("session-secret"), std::string::npos) << line;
  }
}

// The failed read of all cookies is a warning here, not an error, and the per-address reads still
// supply PREF. PREF alone does not count as a sign of being signed in, so the file is written and
// the hint about signing in comes after the summary line.
TEST_F(ExportProbeCookiesTest, CookiesWithoutSignInMarkersAreWrittenWithAWarning) {
  view_.set_all_cookies(std::unexpected(std::string("view gone")));
  view_.set_cookies_for("https://www.youtube.com/", std::vector<WebCookie>{cookie("PREF", ".youtube.com")});
  const vd::test::LogCapture log;
  const auto exported = export_probe_cookies(view_);
  ASSERT_TRUE(exported && exported->has_value());
  EXPECT_EQ(log.lines_of("video_downloader_lib::engine::cookies"),
            (std::vector<std::string>{
                "[WARN] Probe cookies(): view gone",
                "[INFO] Exported 1 YouTube-related cookies from Browser Probe → " + export_file().string() +
                    " (login_markers=false)",
                "[WARN] Probe cookies lack Google login markers (SID/LOGIN_INFO). Sign in inside Browser Probe for "
                "age-gated / bot-checked videos.",
            }));
}

// Three states in a row: no window and no file gives success without a path; no window with a file
// gives the path of that file; an open window with only unrelated cookies also gives that path and
// leaves the content alone. An empty result must never overwrite a useful earlier export.
TEST_F(ExportProbeCookiesTest, WithoutTheWindowOrItsCookiesTheEarlierFileIsKept) {
  view_.set_open(false);
  auto none = export_probe_cookies(view_);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  // With no window the view is not asked for cookies at all.
  EXPECT_TRUE(view_.reads().empty());

  vd::test::write_file(export_file(), "earlier export");
  auto kept = export_probe_cookies(view_);
  ASSERT_TRUE(kept && kept->has_value());
  EXPECT_EQ(**kept, export_file());

  view_.set_open(true);
  view_.set_all_cookies(std::vector<WebCookie>{cookie("theme", ".example.com")});
  const vd::test::LogCapture log;
  // Repeats the export with nothing to write, so a message logged per call would show up three
  // times.
  for (int again = 0; again < 3; ++again) {
    kept = export_probe_cookies(view_);
    ASSERT_TRUE(kept && kept->has_value());
  }
  EXPECT_EQ(vd::test::read_file(export_file()), "earlier export");
  EXPECT_EQ(log.lines_of("video_downloader_lib::engine::cookies"),
            std::vector<std::string>{"[INFO] Probe WebView has no YouTube-related cookies yet"})
      << "written once, not once per export";
}

// The token is cancelled before the call, yet one read is recorded: cancellation is noticed after
// the first read, before the address reads begin. The SID cookie found by then would have been
// worth writing, so the absent file shows that cancelling also stops the write.
TEST_F(ExportProbeCookiesTest, AStoppedDownloadsExportReadsNoFurtherAndWritesNothing) {
  view_.set_all_cookies(std::vector<WebCookie>{cookie("SID", ".youtube.com")});
  platform::CancelToken stopped;
  stopped.cancel();
  const auto exported = export_probe_cookies(view_, stopped);
  ASSERT_FALSE(exported);
  EXPECT_EQ(exported.error().display(), "Download cancelled");
  EXPECT_EQ(view_.reads(), std::vector<std::string>{"*"});
  EXPECT_FALSE(std::filesystem::exists(export_file()));
}

// An export reads "*" once at its start, so counting those reads counts the exports begun,
// including one still running.
std::size_t exports_read(const vd::test::FakeProbeView& view) {
  const auto reads = view.reads();
  return static_cast<std::size_t>(std::ranges::count(reads, std::string("*")));
}

// A caller that arrives during an export is not given that export's result but waits for the next
// one, and everyone else arriving meanwhile shares it. Twelve callers therefore cost one extra
// export, not twelve.
TEST_F(ExportProbeCookiesTest, OneExportRunsOneWaitsAndLaterCallersJoinIt) {
  view_.set_all_cookies(std::vector<WebCookie>{cookie("SID", ".youtube.com")});
  view_.set_read_delay(std::chrono::milliseconds(60));  // five reads: an export takes 300 ms
  std::thread first([this] { EXPECT_TRUE(export_probe_cookies(view_)); });
  // The callers must start only once the first export is under way; otherwise one of them could
  // become the first and the count would no longer be predictable.
  while (exports_read(view_) == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  std::vector<std::thread> callers;
  for (int n = 0; n < 12; ++n) {
    callers.emplace_back([this] {
      const auto exported = export_probe_cookies(view_);
      ASSERT_TRUE(exported) << exported.error().display();
      EXPECT_EQ(*exported, export_file());
    });
  }
  first.join();
  for (auto& caller : callers) {
    caller.join();
  }
  EXPECT_EQ(exports_read(view_), 2U) << "the running export and the one all the others waited for";

  // Requests that do not wait: a flood of them while one runs adds one export and no more tasks.
  platform::Runtime runtime;
  // Starts the third export. The 20 requests below are spread over roughly 40 ms, well inside its
  // 300 ms, so they collapse into a single fourth one.
  request_probe_cookie_export(view_, runtime);
  std::size_t most_threads = 0;
  for (int n = 0; n < 20; ++n) {
    request_probe_cookie_export(view_, runtime);
    // Sampled after each request, because the peak during the flood matters and not the number of
    // threads left at the end.
    most_threads = std::max(most_threads, runtime.thread_count());
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // The count is final only after shutdown has waited for the tasks: two exports from the threads
  // above plus two from the requests make 4.
  runtime.shutdown();
  EXPECT_EQ(exports_read(view_), 4U);
  EXPECT_LE(most_threads, 2U);
}

}  // namespace
}  // namespace vd::engine::browser
