/*
 * Drives the Browser Probe end to end: commands are invoked from window `main`, the probe window
 * loads pages of a loopback server, and the outcome is read back through commands, scripts in the
 * page, the stored file or the probe window object. The fixture wires shell, probe window,
 * runtime, states and dispatcher together, and each test body goes through run(), which starts it
 * once the embedded page is ready. Code that touches GTK or WebKit objects directly hops to the
 * main thread with call_on_main. Loads, captures and file writes finish in their own time, so the
 * tests poll for them under a deadline.
 */
#include "shell/probe_window.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <libsoup/soup.h>
#include <nlohmann/json.hpp>

#include "commands/command.h"
#include "engine/browser/browser_monitor.h"
#include "engine/browser/captured_url_store.h"
#include "engine/browser/probe_cookies.h"
#include "shell/main_thread.h"
#include "shell/shell.h"
#include "startup/access_lists.h"
#include "startup/dispatcher.h"
#include "startup/page_events.h"
#include "startup/setup.h"
#include "support/loopback_server.h"
#include "support/scoped_env.h"
#include "support/shell/page_runner.h"
#include "support/temp_dir.h"

namespace vd::startup {
namespace {

using namespace std::chrono_literals;
using test::run_in_page;
using test::wait_for_page;

// The page a user plays a video on: a manifest fetched by script and one asked for by XMLHttpRequest, an MP4 in a
// <video> element and a relative WebM source; the player script, a stream segment and a blob source are no
// captures.
constexpr std::string_view kVideoPage = R"(<!DOCTYPE html><title>video page</title>
<script src="/player.js"></script>
<video src="/media/clip.mp4" muted></video>
<video muted><source src="blob:http://127.0.0.1/x"><source src="media/side.webm"></video>
<script>
  fetch('/media/master.m3u8?token=1').catch(() => {});
  fetch('/media/seg-1.ts').catch(() => {});
  const request = new XMLHttpRequest();
  request.open('GET', '/media/xhr/index.m3u8?part=2');
  request.send();
</script>)";

// The whole application's probe road on a real shell: the real command table and access lists, window `main` on
// the embedded page, the Browser Probe on pages of a loopback server.
class ProbeWindowShellTest : public ::testing::Test {
 protected:
  // XDG_DATA_HOME is set before the capture store is opened further down, so captured.json lands
  // in the temporary home, where the first test looks for it.
  ProbeWindowShellTest() {
    env_.set("XDG_DATA_HOME", home_.path().string());
    // With no keep-alive wait, connections WebKit leaves idle do not tie up the server's threads.
    server_.routes().set_keep_alive_timeout(0);
    server_.routes().Get("/video", [](const httplib::Request&, httplib::Response& response) {
      // Gives the loopback host a cookie of its own: the cookie test counts it in the window and
      // expects it to be missing from the export.
      response.set_header("Set-Cookie", "local=1; Path=/");
      response.set_content(std::string(kVideoPage), "text/html");
    });
    server_.routes().Get("/other", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("<!DOCTYPE html><title>other page</title>", "text/html");
    });
    server_.routes().Get("/player.js", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("window.playerLoaded = true;", "application/javascript");
    });
    // Matches on the path alone, so `/media/master.m3u8?token=1` arrives here too. Manifest,
    // segment and video all get the same body and the same generic type, so whatever tells a
    // capture from a non-capture cannot come from the response.
    server_.routes().Get(R"(/media/.*)", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("#EXTM3U\n", "application/octet-stream");
    });
    server_.start();

    // Only `main` is configured; the probe window exists only after `open_browser_probe` has built
    // it, which the tests on opening and closing rely on.
    shell_ = std::make_unique<shell::Shell>(shell::ShellConfig{
        .application_id = "com.strevo.VideoDownloader.Tests",
        .data_dir = home_.path() / "web",
        .automation = false,
        .access = make_access_list(),
        .windows = {{.label = "main", .title = "main", .url = "app://localhost/index.html"}},
    });
    probe_window_ = std::make_unique<shell::ShellProbeWindow>(*shell_);
    page_events_ = std::make_shared<PageEvents>(*shell_);
    runtime_ = std::make_unique<platform::Runtime>();
    auto store = engine::browser::CapturedUrlStore::open();
    EXPECT_TRUE(store);
    // All three states are filled in before the dispatcher and the capture listener are handed
    // them.
    states_.app = page_events_;
    states_.browser = std::make_shared<engine::browser::BrowserMonitor>(*store);
    states_.probe = std::make_shared<const engine::browser::ProbeApp>(*page_events_, *runtime_, *probe_window_);
    dispatcher_ = std::make_unique<Dispatcher>(*runtime_, states_, commands::command_table());
    shell_->set_dispatcher([this](platform::InvokeCall& call) { return dispatcher_->dispatch_command(call); });
    listen_for_captures(*shell_, states_);
  }

  // The runtime goes first, while the dispatcher and the states its jobs may use still exist. Left
  // to declaration order, the dispatcher, declared last, would be gone before it.
  ~ProbeWindowShellTest() override {
    runtime_.reset();
    dispatcher_.reset();
  }

  // Scenarios call `__APP__.core.invoke` straight away, so the page must have both the bridge
  // object and a completed load before they start.
  void run(const std::function<void(shell::Shell&)>& scenario) {
    test::run_scenario(*shell_, [&](shell::Shell& shell) {
      wait_for_page(shell, "main", "window.__APP__ && document.readyState === 'complete'");
      scenario(shell);
    });
  }

  // Builds a script and returns its outcome as JSON text: a command that answers nothing gives
  // `{"value":null}`, a failing one text that begins with `{"rejected`. The command name is pasted
  // between quotes unescaped, so it must be a plain identifier. The arguments are dumped as JSON,
  // which reads as a script object; the default argument is a JSON null and is sent as `{}`.
  std::string invoke(shell::Shell& shell, std::string_view command, const nlohmann::json& args = {}) {
    return run_in_page(shell, "main",
                       "return await __APP__.core.invoke('" + std::string(command) + "', " +
                           (args.is_null() ? std::string("{}") : args.dump()) + ");");
  }

  static bool probe_open(shell::Shell& shell) {
    return shell::call_on_main([&shell] { return shell.window("browser-probe") != nullptr; });
  }

  // Waits from outside the page: a script call into a page that navigates away meanwhile never answers.
  static void wait_for_load(shell::Shell& shell, const std::string& url) {
    // The address alone is not enough, since the view can report the new one while the page is
    // still loading. It is compared as a whole string, query included, and is null before anything
    // was loaded. Both are read in one main-thread call, so they belong to the same moment.
    wait_until([&] {
      return shell::call_on_main([&] {
        auto* window = shell.window("browser-probe");
        const char* shown = window != nullptr ? webkit_web_view_get_uri(window->web_view()) : nullptr;
        return shown != nullptr && shown == url && !webkit_web_view_is_loading(window->web_view());
      });
    }, "the probe window never showed " + url);
  }

  // The condition is tried before the clock is looked at, so one that already holds never fails.
  // On a timeout the assertion returns from this helper only; the caller's next lines still run,
  // with the failure recorded.
  static void wait_until(const std::function<bool()>& condition, const std::string& what) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!condition()) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << what;
      std::this_thread::sleep_for(20ms);
    }
  }

  // Declared first and so destroyed last: the shell's web data and the capture store live below
  // it.
  test::TempDir home_;
  test::ScopedEnv env_;
  test::LoopbackServer server_;
  std::unique_ptr<shell::Shell> shell_;
  // Built on the shell, hence declared after it and destroyed before it.
  std::unique_ptr<shell::ShellProbeWindow> probe_window_;
  std::shared_ptr<PageEvents> page_events_;
  std::unique_ptr<platform::Runtime> runtime_;
  commands::States states_;
  std::unique_ptr<Dispatcher> dispatcher_;
};

// Follows one page load from the probe window to the capture list, the stored file and the event
// in `main`, then tries every command from the probe page.
TEST_F(ProbeWindowShellTest, APagesStreamsAreCapturedListedAndAnnouncedAndThePageMayDoNothingElse) {
  run([&](shell::Shell& shell) {
    // The listener is in place before the probe opens; an announcement sent earlier would go
    // uncounted and the later wait on `window.updates` could run out.
    ASSERT_EQ(run_in_page(shell, "main", R"(
        window.updates = 0;
        await __APP__.event.listen('capture-updated', () => { window.updates += 1; });
        return true;)"),
              R"({"value":true})");
    ASSERT_EQ(invoke(shell, "open_browser_probe", {{"url", server_.url("/video")}}), R"({"value":null})");
    ASSERT_TRUE(probe_open(shell));
    wait_for_load(shell, server_.url("/video"));
    EXPECT_EQ(shell::call_on_main([&shell] {
                return std::string(gtk_window_get_title(shell.window("browser-probe")->gtk_window()));
              }),
              "Morlint Browser Probe");
    // `playerLoaded` is set by /player.js, so that script was really fetched, and its absence from
    // the captures below means it was sorted out rather than never requested.
    wait_for_page(shell, "browser-probe", "document.title === 'video page' && window.playerLoaded");

    wait_until([&] {
      const auto listed = nlohmann::json::parse(invoke(shell, "get_captured_urls"));
      // Four are expected: two manifests, the MP4 and the WebM. Waiting for at least four, not
      // exactly four, lets a surplus capture reach the exact comparison below, where it is shown
      // by name.
      return listed["value"].size() >= 4;
    }, "the page's streams were never captured");
    std::this_thread::sleep_for(1s);  // a stray report would arrive by now
    // Read again after the pause, so the comparison sees late reports as well.
    const auto listed = nlohmann::json::parse(invoke(shell, "get_captured_urls"))["value"];
    // A set, because only the first place in the ranking is checked, separately below.
    std::set<std::string> media;
    for (const auto& capture : listed) {
      media.insert(capture["media_url"].get<std::string>());
      EXPECT_EQ(capture["page_url"], server_.url("/video"));
    }
    // The relative source `media/side.webm` on the page /video resolves to /media/side.webm.
    // Queries are kept as requested.
    EXPECT_EQ(media, (std::set<std::string>{server_.url("/media/master.m3u8?token=1"), server_.url("/media/clip.mp4"),
                                            server_.url("/media/side.webm"),
                                            server_.url("/media/xhr/index.m3u8?part=2")}));
    EXPECT_EQ(listed[0]["media_url"], server_.url("/media/master.m3u8?token=1")) << "ranked: the master first";
    // Written by the capture flush, moments after the last report.
    wait_until([&] {
      // Parsing with exceptions off turns incomplete text into a discarded value, which is no
      // array, so a file caught halfway through writing just leads to another try.
      const auto stored = nlohmann::json::parse(test::read_file(home_ / "RizuviDodizEdivededir" / "captured.json"),
                                                nullptr, false);
      return stored.is_array() && stored.size() == 4U;
    }, "captured.json never held the four captures");
    wait_for_page(shell, "main", "window.updates >= 1");  // announcements of a burst are coalesced

    // Every command the application serves is refused to the probe page but the capture report.
    nlohmann::json names = nlohmann::json::array();
    // Taken from the live command table, so a command added later is tested here without a change
    // to this test.
    for (const auto& command : commands::command_table()) {
      names.push_back(command.name);
    }
    // The calls are awaited one after another and each error is kept as text, so one refusal does
    // not stop the loop. Every command gets the same `url` argument, fitting or not.
    const auto verdicts = nlohmann::json::parse(run_in_page(shell, "browser-probe", "const verdicts = {};\n"
        "for (const name of " + names.dump() + ") {\n"
        "  try { await __APP__.core.invoke(name, {url: location.href}); verdicts[name] = 'answered'; }\n"
        "  catch (error) { verdicts[name] = String(error); }\n"
        "}\n"
        "return verdicts;"))["value"];
    // One verdict for each name: a smaller count would mean two table entries share a name.
    ASSERT_EQ(verdicts.size(), names.size()) << verdicts.dump();
    for (const auto& name : names) {
      const auto refusal = "Command " + name.get<std::string>() + " not allowed by ACL";
      if (name == "report_captured_url") {
        // The report may still fail for its arguments, so the check is only that the access list
        // was not what stopped it.
        EXPECT_NE(verdicts[name], refusal);
      } else {
        EXPECT_EQ(verdicts[name], refusal);
      }
    }
    // Without this function in the page, the probe page has no entry point of that name for
    // application events.
    EXPECT_EQ(run_in_page(shell, "browser-probe", "return typeof window.__APP_DELIVER_EVENT__;"),
              R"({"value":"undefined"})");
  });
}

// Follows window handles through open, re-use, close and a second open, to show that a handle
// stands for one window and not for the label.
TEST_F(ProbeWindowShellTest, ReopeningNavigatesTheWindowAndClosingLeavesNoWindow) {
  run([&](shell::Shell& shell) {
    ASSERT_EQ(invoke(shell, "open_browser_probe", {{"url", server_.url("/other")}}), R"({"value":null})");
    wait_for_load(shell, server_.url("/other"));
    // Kept for the whole test: equal to the handle after a re-use, different from the one after a
    // close and a new open.
    const auto first = probe_window_->find();
    ASSERT_TRUE(first);
    ASSERT_EQ(invoke(shell, "open_browser_probe", {{"url", server_.url("/video")}}), R"({"value":null})");
    wait_for_load(shell, server_.url("/video"));
    EXPECT_EQ(probe_window_->find(), first) << "the open window is re-used";

    EXPECT_EQ(invoke(shell, "close_browser_probe"), R"({"value":null})");
    EXPECT_FALSE(probe_open(shell));
    // The script is harmless; what counts is the false result for a handle whose window is gone.
    EXPECT_FALSE(probe_window_->evaluate(*first, "1"));
    EXPECT_EQ(invoke(shell, "close_browser_probe"), R"({"value":null})") << "no window is no error";

    ASSERT_EQ(invoke(shell, "open_browser_probe", {{"url", server_.url("/other")}}), R"({"value":null})");
    const auto second = probe_window_->find();
    ASSERT_TRUE(second);
    EXPECT_NE(second, first) << "a later open builds a new window";
    wait_for_load(shell, server_.url("/other"));

    // The closed window's handle reaches nothing, not even the newer window under the same label.
    EXPECT_FALSE(probe_window_->evaluate(*first, "document.title = 'reached through an old handle';"));
    EXPECT_FALSE(probe_window_->navigate(*first, server_.url("/video")));
    EXPECT_FALSE(probe_window_->focus(*first));
    EXPECT_FALSE(probe_window_->close(*first));
    std::this_thread::sleep_for(300ms);  // a script or a load that got through would show by now
    EXPECT_EQ(probe_window_->find(), second);
    // The page still has its own title and path, so neither the script nor the navigation sent
    // through the old handle took effect.
    EXPECT_EQ(run_in_page(shell, "browser-probe", "return [document.title, location.pathname];"),
              R"({"value":["other page","/other"]})");
    // Position 2 is right behind the opening `{"`, so the word must be the result's key; inside a
    // value it would be found further on.
    EXPECT_EQ(invoke(shell, "open_browser_probe", {{"url", "not a url"}}).find("rejected"), 2U);
  });
}

// Checks that a second open arriving while the first is still building its window succeeds too,
// instead of failing on a label already taken.
TEST_F(ProbeWindowShellTest, TwoOpensAtOnceShareTheWindowTheFirstBuilds) {
  run([&](shell::Shell& shell) {
    // Both calls are started before either is awaited, which makes them overlap. Passing `String`
    // as the rejection handler turns an error into text, so a failed open shows up in the compared
    // array.
    const std::string open = "const open = () => __APP__.core.invoke('open_browser_probe', {url: " +
                             nlohmann::json(server_.url("/other")).dump() + "}).then(() => 'opened', String);\n" +
                             "return await Promise.all([open(), open()]);";
    // A double-click on Open Probe, again and again, once the page has been opened and closed before.
    for (int trial = 0; trial < 8; ++trial) {
      EXPECT_EQ(run_in_page(shell, "main", open), R"({"value":["opened","opened"]})") << "trial " << trial;
      EXPECT_TRUE(probe_open(shell)) << "trial " << trial;
      // Each trial has to begin without a window, or the next pair would only navigate the
      // existing one.
      ASSERT_EQ(invoke(shell, "close_browser_probe"), R"({"value":null})");
    }
  });
}

// A cookie as a signed-in YouTube session would leave it.
void seed_cookie(shell::Shell& shell, const char* name, const char* domain) {
  shell::call_on_main([&] {
    SoupCookie* cookie = soup_cookie_new(name, "secret-value", domain, "/", 3600);
    // The secure mark is what the export test looks for in the fourth column of the cookie line.
    soup_cookie_set_secure(cookie, TRUE);
    WebKitCookieManager* manager = webkit_website_data_manager_get_cookie_manager(
        webkit_web_context_get_website_data_manager(shell.web_context()));
    // Asynchronous and without a callback, so nothing here tells when the cookie is stored; the
    // test polls all_cookies() for that.
    webkit_cookie_manager_add_cookie(manager, cookie, nullptr, nullptr, nullptr);
    soup_cookie_free(cookie);
    return true;
  });
}

// Seeds cookies for two accepted domains and a foreign one, exports them through the open window
// and reads the file, then exports again with the window closed.
TEST_F(ProbeWindowShellTest, TheWindowsYoutubeCookiesAreExportedAndForeignOnesAreNot) {
  run([&](shell::Shell& shell) {
    seed_cookie(shell, "SID", ".youtube.com");
    seed_cookie(shell, "PREF", ".google.com");
    seed_cookie(shell, "tracker", ".elsewhere.example");
    ASSERT_EQ(invoke(shell, "open_browser_probe", {{"url", server_.url("/video")}}), R"({"value":null})");
    wait_for_load(shell, server_.url("/video"));
    wait_until([&] {
      const auto cookies = probe_window_->all_cookies();
      // Three seeded cookies and the page's own `local`. Exporting sooner could make the checks
      // for missing cookies pass only because those had not arrived yet.
      return cookies && cookies->size() >= 4;
    }, "the seeded and the page's cookies never showed");

    const auto exported = engine::browser::export_probe_cookies(*probe_window_);
    ASSERT_TRUE(exported) << exported.error().display();
    // Two levels: the outer result says whether the export failed, the inner one whether there is
    // a file at all.
    ASSERT_TRUE(*exported);
    const std::string text = test::read_file(**exported);
    // Tab-separated cookies.txt columns: domain, whether subdomains count, path, secure, expiry,
    // name, value. The expiry depends on the clock, so the text before it and after it is checked
    // in two steps.
    EXPECT_NE(text.find(".youtube.com\tTRUE\t/\tTRUE\t"), std::string::npos) << text;
    EXPECT_NE(text.find("\tSID\tsecret-value\n"), std::string::npos) << text;
    // The cookie of .google.com is exported along with those of .youtube.com.
    EXPECT_NE(text.find("\tPREF\t"), std::string::npos) << text;
    EXPECT_EQ(text.find("tracker"), std::string::npos) << text;
    EXPECT_EQ(text.find("local"), std::string::npos) << "the loopback page's own cookie stays out";
    // The file holds session cookies, so only its owner may read and write it. The mask leaves out
    // the special mode bits.
    EXPECT_EQ(std::filesystem::status(**exported).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    ASSERT_EQ(invoke(shell, "close_browser_probe"), R"({"value":null})");
    const auto without_window = engine::browser::export_probe_cookies(*probe_window_);
    ASSERT_TRUE(without_window);
    EXPECT_EQ(*without_window, *exported) << "the earlier file stays in use";
  });
}

}  // namespace
}  // namespace vd::startup
