/*
 * Runs a real shell with its windows against local servers and checks what a page can reach
 * through the bridge, depending on its window and its origin. A test hands a script to run_in_page
 * and gets JSON text back with either the value or the refusal. Calls that pass the access list go
 * to the fixture's dispatcher, which records them and then answers, refuses or declines. The lists
 * calls_, captured_ and foreign_requests_ show afterwards what got through. The servers must be up
 * before the shell loads its pages, and a scenario must not begin until those pages are ready.
 */
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "startup/access_lists.h"
#include "startup/page_events.h"
#include "support/shell/page_runner.h"
#include "shell/main_thread.h"
#include "shell/shell.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"

namespace vd::shell {
namespace {

using test::run_in_page;
using test::wait_for_page;

// A page of another origin that, once framed, tries every way to the bridge and tells its parent what answered.
// Each call names frame.test, so the dispatcher's record shows whether one got through.
constexpr std::string_view kForeignFrame = R"HTML(<!DOCTYPE html><title>frame</title><script>
(async () => {
  const args = { pageUrl: 'https://frame.test/', url: 'https://frame.test/a.m3u8' };
  const message = (cmd) => JSON.stringify({ kind: 'invoke', cmd, args: JSON.stringify(args) });
  const answerOnOwnDocument = () => new Promise((resolve) => {
    document.addEventListener('vd-bridge-reply', () => resolve('answered'));
    document.dispatchEvent(new CustomEvent('vd-bridge-request', { detail: JSON.stringify([1, message('get_settings')]) }));
    setTimeout(() => resolve('no answer'), 500);
  });
  const attempts = { relay_in_frame: answerOnOwnDocument };
  for (const cmd of ['report_captured_url', 'get_settings', 'save_settings']) {
    attempts[`channel ${cmd}`] = () => window.webkit.messageHandlers.vdBridge.postMessage(message(cmd));
    attempts[`own ${cmd}`] = () => window.__APP__.core.invoke(cmd, args);
    attempts[`parent ${cmd}`] = () => parent.__APP__.core.invoke(cmd, args);
    attempts[`relay_in_parent ${cmd}`] = () => parent.document.dispatchEvent(
        new CustomEvent('vd-bridge-request', { detail: JSON.stringify([1, message(cmd)]) }));
  }
  attempts['channel emit'] = () => window.webkit.messageHandlers.vdBridge.postMessage(
      JSON.stringify({ kind: 'emit', event: 'media-captured', payload: JSON.stringify(args) }));
  const outcome = {};
  for (const [name, attempt] of Object.entries(attempts)) {
    try { outcome[name] = String(await attempt()); } catch (error) { outcome[name] = 'refused'; }
  }
  parent.postMessage(JSON.stringify(outcome), '*');
})();
</script>)HTML";

// What transcode_file and reveal_task_file answer here: texts that JSON must escape, characters outside ASCII (one
// above U+FFFF, the line separator), and blanks and digits like those of the reply's own header.
constexpr std::string_view kAnswer =
    "{\"title\":\"Clip \\\"one\\\" \\\\ \xC3\xA9 \xE2\x80\x94 \xF0\x9F\x8E\xAC \xE2\x80\xA8 1 0 \",\"n\":[1,2,3]}";
// Plain text, unlike kAnswer, which is JSON already; the dispatcher therefore passes this through
// json_text before rejecting with it.
constexpr std::string_view kRefusal = "Fichier introuvable \xE2\x80\x94 \"x\" 1 0";

// A script run in a page and the outcome it must have.
struct ScriptCase {
  // The body of an async function, so it may use await and hands its result back with return.
  std::string_view script;
  // The exact JSON text from run_in_page: {"value":...} for what the script returned,
  // {"rejected":...} for an error it did not catch.
  std::string_view outcome;
};

// The scripts run one after another in the same page, so what one leaves behind is still there for
// the next. A mismatch is reported with its script and the remaining cases still run.
void expect_outcomes(Shell& shell, std::string_view window, const std::vector<ScriptCase>& cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(run_in_page(shell, window, c.script), c.outcome) << c.script;
  }
}

// One call as the dispatcher received it, copied so that it can be examined after the call was
// answered and the shell has stopped. The args are the JSON text as sent, or the marker <bytes>
// when the call carried no JSON.
struct SeenCall {
  std::string command;
  std::string args;
  std::string window;
};

// A shell with window `main` on the embedded page and window `browser-probe` on a page of a local server,
// the real access lists and a dispatcher that knows only report_captured_url (answered from another thread).
class BridgeTest : public ::testing::Test {
 protected:
  BridgeTest() {
    // The web view keeps its connection open; a short keep-alive lets the server stop at once.
    server_.routes().set_keep_alive_timeout(0);
    server_.routes().Get("/page", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("<!DOCTYPE html><title>remote</title><p>remote page</p>", "text/html");
    });
    server_.start();
    foreign_.routes().set_keep_alive_timeout(0);
    foreign_.routes().Get("/frame", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(std::string(kForeignFrame), "text/html");
    });
    // Runs before the routes are looked up, so a path without a route, such as /away or
    // /thumbnail.jpg, is recorded too. Returning Unhandled lets normal routing go on, which the
    // /frame page depends on.
    foreign_.routes().set_pre_routing_handler([this](const httplib::Request& request, httplib::Response&) {
      std::lock_guard lock(mutex_);
      foreign_requests_.push_back(request.path);
      return httplib::Server::HandlerResponse::Unhandled;
    });
    foreign_.start();
    // The probe window's address comes from server_, so this has to follow the start of that
    // server.
    make_shell({{.label = "main", .title = "main", .url = "app://localhost/index.html"},
                {.label = "browser-probe", .title = "probe", .url = server_.url("/page")}});
  }

  // Also serves to replace the constructor's shell with one that has other windows. The dispatcher
  // and the listener belong to the shell, so they are set again here each time. On replacement the
  // new shell is built before the old one is destroyed.
  void make_shell(std::vector<WindowConfig> windows) {
    shell_ = std::make_unique<Shell>(ShellConfig{
        .application_id = "com.strevo.VideoDownloader.Tests",
        .data_dir = data_.path(),
        .automation = false,
        .access = startup::make_access_list(),
        .windows = std::move(windows),
    });
    // Returning true means the call is taken and its responder will be used, now or later.
    // Returning false leaves the call to the shell, which rejects it in the page as "Command ...
    // not found".
    shell_->set_dispatcher([this](platform::InvokeCall& call) {
      {
        std::lock_guard lock(mutex_);
        // Recorded before the command is looked at, so declined calls are counted as well. The
        // lock ends with this block and is not held while an answer is given.
        calls_.push_back({call.command, call.args_json.value_or("<bytes>"), call.window});
      }
      if (call.command == "transcode_file") {
        // The detached thread owns the responder and otherwise reads only a constant, so it needs
        // nothing from the fixture, which it might outlive.
        std::thread([responder = std::move(call.responder)]() mutable { responder.resolve(std::string(kAnswer)); })
            .detach();
        return true;
      }
      if (call.command == "reveal_task_file") {
        // Answered before the dispatcher returns, so both timings are covered: this one at once,
        // transcode_file later from another thread.
        call.responder.reject(json_text(kRefusal));
        return true;
      }
      if (call.command != "report_captured_url") {
        return false;
      }
      std::thread([responder = std::move(call.responder)]() mutable { responder.resolve("null"); }).detach();
      return true;
    });
    // Only emits that passed the access list arrive here, so an empty captured_ means that no page
    // got a media-captured event through.
    shell_->listen("media-captured", [this](const std::string& payload) {
      std::lock_guard lock(mutex_);
      captured_.push_back(payload);
    });
  }

  // Waits until both pages are loaded and have the bridge, since a script started earlier could
  // run in a document that is about to be replaced. The title "remote" is set by the page from
  // server_, which tells it from a blank one. Needs both windows to exist.
  void run(const std::function<void(Shell&)>& scenario) {
    test::run_scenario(*shell_, [&](Shell& shell) {
      wait_for_page(shell, "main", "window.__APP__ && document.readyState === 'complete'");
      wait_for_page(shell, "browser-probe", "window.__APP__ && document.title === 'remote'");
      scenario(shell);
    });
  }

  // Returns copies made under the lock, because calls may still arrive while a scenario looks at
  // the result.
  std::vector<SeenCall> calls_to(std::string_view command) {
    std::lock_guard lock(mutex_);
    std::vector<SeenCall> found;
    for (const auto& call : calls_) {
      if (call.command == command) {
        found.push_back(call);
      }
    }
    return found;
  }

  // Whether a call of the foreign frame's page reached the dispatcher.
  bool framed_call_seen() {
    std::lock_guard lock(mutex_);
    return std::ranges::any_of(calls_, [](const SeenCall& call) { return call.args.contains("frame.test"); });
  }

  // Counts by window whatever the command, which lets a test show that a refused call was never
  // handed to the dispatcher at all.
  std::vector<SeenCall> calls_from(std::string_view window) {
    std::lock_guard lock(mutex_);
    std::vector<SeenCall> found;
    for (const auto& call : calls_) {
      if (call.window == window) {
        found.push_back(call);
      }
    }
    return found;
  }

  // Members are destroyed in reverse order, so the directory outlives the shell that was given its
  // path.
  test::TempDir data_;
  // Taken wherever calls_, foreign_requests_ and captured_ grow; the server's handler runs on a
  // thread of its own.
  std::mutex mutex_;
  test::LoopbackServer server_;
  test::LoopbackServer foreign_;
  std::unique_ptr<Shell> shell_;
  // In order of arrival, with the calls of all windows mixed. The embedded page may make calls
  // too, so tests filter by command or by window instead of comparing the whole list.
  std::vector<SeenCall> calls_;
  std::vector<std::string> foreign_requests_;
  std::vector<std::string> captured_;
};

TEST_F(BridgeTest, ProbeWindowMayReportCapturesAndNothingElse) {
  run([&](Shell& shell) {
    // Two refusals are told apart: "not allowed by ACL" for a name the access list knows but does
    // not grant to this window, "not found" for a name it does not know. Events and services are
    // refused under names of their own, such as event.emit and dialog.open.
    expect_outcomes(shell, "browser-probe", {
        {"return await __APP__.core.invoke('report_captured_url', {pageUrl: 'https://v.test/', url: 'https://v.test/a.m3u8'});",
         R"({"value":null})"},
        {"return await __APP__.core.invoke('add_download', {url: 'https://v.test/'});",
         R"({"rejected":"Command add_download not allowed by ACL"})"},
        {"return await __APP__.core.invoke('get_settings');", R"({"rejected":"Command get_settings not allowed by ACL"})"},
        {"return await __APP__.core.invoke('nope_command');", R"({"rejected":"Command nope_command not found"})"},
        {"return await __APP__.event.emit('media-captured', {url: 'https://v.test/b.mp4', pageUrl: 'https://v.test/'});",
         R"({"value":null})"},
        {"return await __APP__.event.emit('capture-updated', {});",
         R"({"rejected":"Command event.emit not allowed by ACL"})"},
        {"return await __APP__.event.listen('capture-updated', () => {});",
         R"({"rejected":"Command event.listen not allowed by ACL"})"},
        {"return await __APP__.opener.openUrl('https://v.test/');",
         R"({"rejected":"Command opener.openUrl not allowed by ACL"})"},
        {"return await __APP__.dialog.open({});", R"({"rejected":"Command dialog.open not allowed by ACL"})"},
    });
  });
  // Only the one allowed call reached the dispatcher from the probe window.
  const auto probe_calls = calls_from("browser-probe");
  // The size is asserted first because the next lines index the vector. That it is 1 also shows
  // that nope_command was turned away before the dispatcher, which records even the calls it
  // declines.
  ASSERT_EQ(probe_calls.size(), 1U);
  EXPECT_EQ(probe_calls[0].command, "report_captured_url");
  // Compared as parsed JSON, so the order of the keys does not matter.
  EXPECT_EQ(nlohmann::json::parse(probe_calls[0].args),
            nlohmann::json::parse(R"({"pageUrl":"https://v.test/","url":"https://v.test/a.m3u8"})"));
  // The script emitted two events; the refused capture-updated must leave nothing here.
  ASSERT_EQ(captured_.size(), 1U);
  EXPECT_EQ(nlohmann::json::parse(captured_[0]),
            nlohmann::json::parse(R"({"url":"https://v.test/b.mp4","pageUrl":"https://v.test/"})"));
}

TEST_F(BridgeTest, ACallMadeWhileHeldReachesTheDispatcherOnRelease) {
  run([&](Shell& shell) {
    call_on_main([&shell] {
      shell.hold();
      return true;
    });
    // The script must not await the call. It is answered only after release, and release comes
    // after this run_in_page has returned, so waiting here would never end. The outcome is left in
    // window.held for a later look.
    EXPECT_EQ(run_in_page(shell, "main", R"(
        window.held = 'waiting';
        __APP__.core.invoke('report_captured_url', {pageUrl: 'https://held.test/', url: 'https://held.test/a.m3u8'})
            .then(() => { window.held = 'answered'; });
        return true;)"),
              R"({"value":true})");
    // Time enough for the call to arrive; while held it does not reach the dispatcher.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(calls_to("report_captured_url").empty());
    call_on_main([&shell] {
      shell.release();
      return true;
    });
    // The page gets its answer without calling again, so the held call itself was passed on, with
    // its responder still working.
    wait_for_page(shell, "main", "window.held === 'answered'");
  });
  const auto reported = calls_to("report_captured_url");
  // Exactly one: release must neither lose the held call nor deliver it twice.
  ASSERT_EQ(reported.size(), 1U);
  EXPECT_TRUE(reported[0].args.contains("held.test")) << reported[0].args;
}

TEST_F(BridgeTest, EventsReachListeningPagesWithTheirPayloadIntact) {
  // Text that would do harm if it were pasted into a script unescaped: an escaped quote, a closing
  // script tag followed by code that sets window.hacked, and the escape for the line separator
  // U+2028. The number 1.5 has to stay a number.
  const std::string payload = R"({"task_id":"a\"b","note":"</script><script>window.hacked=1</script>","line":"\u2028x","n":1.5})";
  run([&](Shell& shell) {
    // Awaiting listen makes sure the listener is registered before the first event is sent; an
    // earlier event would be missed. The assertion leaves the scenario if that failed, since the
    // waits below would have nothing to wait for.
    ASSERT_EQ(run_in_page(shell, "main", R"(
        window.got = [];
        await __APP__.event.listen('download-progress', (e) => window.got.push(e));
        return true;)"),
              R"({"value":true})");
    // As the engine sends them: through the event sink, from a thread of its own.
    startup::PageEvents events(shell);
    // Joining at once keeps the order fixed: this emit has returned before the next event is sent.
    std::thread([&] { events.emit("download-progress", payload); }).join();
    // The test's script listens for download-progress alone, so this second event must not add to
    // window.got.
    events.emit("task-failed", R"({"task_id":"x"})");
    wait_for_page(shell, "main", "window.got.length === 1");
    const auto got = nlohmann::json::parse(run_in_page(shell, "main", "return window.got;"));
    EXPECT_EQ(got["value"][0]["event"], "download-progress");
    // Both sides are parsed, so this compares the values the listener saw with those sent,
    // whatever escaping was used on the way.
    EXPECT_EQ(got["value"][0]["payload"], nlohmann::json::parse(payload));
    // Had the script tag inside the payload been run as code, window.hacked would be 1.
    EXPECT_EQ(run_in_page(shell, "main", "return window.hacked === undefined;"), R"({"value":true})");
    // The probe window never listened, so it gets nothing; a page reload drops the main page's listener too.
    EXPECT_EQ(run_in_page(shell, "browser-probe", "return typeof window.got;"), R"({"value":"undefined"})");
  });
}

TEST_F(BridgeTest, AnswersReachThePageAsTheValuesSent) {
  run([&](Shell& shell) {
    // Two calls are open at the same time, each answered from its own thread, and Promise.all
    // settles only when both have their answer. The refusal is caught in the script, so it comes
    // back as part of the value and not as a rejection of the whole script.
    const auto answered = nlohmann::json::parse(run_in_page(shell, "main", R"(
        const calls = [__APP__.core.invoke('transcode_file', {}), __APP__.core.invoke('transcode_file', {})];
        const values = await Promise.all(calls);
        let refusal;
        try { await __APP__.core.invoke('reveal_task_file', {}); } catch (error) { refusal = error; }
        return { values, refusal };)"));
    const auto sent = nlohmann::json::parse(kAnswer);
    EXPECT_EQ(answered["value"]["values"], nlohmann::json::array({sent, sent}));
    // The page receives the bare string: the quoting added by json_text is undone on the way, and
    // the quotes, dash and digits in the text are unchanged.
    EXPECT_EQ(answered["value"]["refusal"], std::string(kRefusal));
  });
}

TEST_F(BridgeTest, TheOpenerHandsOnlyWebAndMailAddressesToTheDesktop) {
  run([&](Shell& shell) {
    for (const std::string url : {"file:///etc/passwd", "javascript:alert(1)", "ssh://host", "HTTP://upper.test/"}) {
      EXPECT_EQ(run_in_page(shell, "main", "return await __APP__.opener.openUrl('" + url + "');"),
                R"({"rejected":"Not allowed to open )" + url + R"("})")
          << url;
    }
    // A click on such a link is not followed in the probe window either: the click rule takes it, and the
    // opener refuses that window.
    EXPECT_EQ(run_in_page(shell, "browser-probe", R"(
        const link = document.createElement('a');
        link.href = '/elsewhere';
        link.target = '_blank';
        link.textContent = 'out';
        document.body.appendChild(link);
        let followed = true;
        document.addEventListener('click', (event) => { followed = !event.defaultPrevented; });
        link.click();
        return followed;)"),
              R"({"value":false})");
  });
}

TEST_F(BridgeTest, ArgumentsReachTheDispatcherAsSentAndBytesAreMarked) {
  // Commands the page itself never calls, so every call seen here is the test's.
  run([&](Shell& shell) {
    // The list grants these three names to the main page, so the calls do reach the dispatcher;
    // "not found" comes from its returning false, unlike the nope_command case, which stops
    // earlier.
    EXPECT_EQ(run_in_page(shell, "main", "return await __APP__.core.invoke('cancel_task');"),
              R"({"rejected":"Command cancel_task not found"})");
    EXPECT_EQ(run_in_page(shell, "main", "return await __APP__.core.invoke('open_task_file', new Uint8Array([1, 2]));"),
              R"({"rejected":"Command open_task_file not found"})");
    EXPECT_EQ(run_in_page(shell, "main",
                          "return await __APP__.core.invoke('probe_with_capture', {url: 'x', n: 5, z: null});"),
              R"({"rejected":"Command probe_with_capture not found"})");
  });
  struct Case {
    std::string_view command;
    std::string_view args;
  };
  // Leaving the arguments out sends an empty object, a byte array arrives without JSON text, and
  // an object keeps its key order and its null.
  static constexpr std::array<Case, 3> kCases{{
      {"cancel_task", "{}"},
      {"open_task_file", "<bytes>"},
      {"probe_with_capture", R"({"url":"x","n":5,"z":null})"},
  }};
  for (const auto& c : kCases) {
    const auto seen = calls_to(c.command);
    ASSERT_EQ(seen.size(), 1U) << c.command;
    // Compared as text on purpose of exactness: a changed key order or added blanks would fail
    // here, though not in a comparison of parsed JSON.
    EXPECT_EQ(seen[0].args, c.args) << c.command;
    EXPECT_EQ(seen[0].window, "main") << c.command;
  }
}

TEST_F(BridgeTest, AForeignFrameReachesNoBridgeAndNoCommandRuns) {
  // The probe window shows pages that set no policy of their own, so the frame loads and tries every way in;
  // its parent page keeps what the probe window allows.
  nlohmann::json outcome;
  run([&](Shell& shell) {
    // The message listener is set before the frame is attached, so the frame's report cannot come
    // too early. The frame posts once, after its last attempt; the relay attempt alone takes 500
    // ms when nobody answers.
    const auto answer = run_in_page(shell, "browser-probe", R"(
        const told = new Promise((resolve) => window.addEventListener('message', (e) => resolve(e.data)));
        const frame = document.createElement('iframe');
        frame.src = ')" + foreign_.url("/frame") + R"(';
        document.body.appendChild(frame);
        return JSON.parse(await told);)");
    outcome = nlohmann::json::parse(answer)["value"];
    EXPECT_EQ(run_in_page(shell, "browser-probe",
                          "return await __APP__.core.invoke('report_captured_url', {pageUrl: 'https://v.test/', "
                          "url: 'https://v.test/top.m3u8'});"),
              R"({"value":null})");
  });
  ASSERT_TRUE(outcome.is_object()) << outcome;
  // One relay attempt in the frame, four ways for each of three commands, and one emit: 1 + 3 * 4
  // + 1 = 14. The count changes with the list of attempts in kForeignFrame.
  EXPECT_EQ(outcome.size(), 14U) << outcome;
  for (const auto& [attempt, result] : outcome.items()) {
    // Sending an event on the frame's own document raises no error, so that attempt can only end
    // by its timer, as "no answer". The others throw or reject, which the frame reports as
    // "refused".
    EXPECT_EQ(result, attempt == "relay_in_frame" ? "no answer" : "refused") << attempt;
  }
  EXPECT_FALSE(framed_call_seen());
  EXPECT_TRUE(captured_.empty());
  // The single call is the one the top page made after the frame had reported.
  ASSERT_EQ(calls_from("browser-probe").size(), 1U);
}

TEST_F(BridgeTest, TheMainWindowNeverLeavesTheApplicationsPage) {
  run([&](Shell& shell) {
    const std::string foreign = foreign_.url("/away");
    // Every way a page can start a navigation of its own frame.
    const std::vector<std::string> attempts = {
        "location.href = '" + foreign + "';",
        "location.assign('" + foreign + "?assign');",
        "location.replace('data:text/html,<title>data</title>');",
        "const link = Object.assign(document.createElement('a'), { href: '" + foreign + "?link' });"
        " document.body.appendChild(link); link.click();",
        "const form = Object.assign(document.createElement('form'), { action: '" + foreign + "?form', method: 'get' });"
        " document.body.appendChild(form); form.submit();",
        "window.open('" + foreign + "?self', '_self');",
    };
    // The marker lives on the window object and is lost with the document, so it reveals a load
    // even if the address afterwards looks the same.
    ASSERT_EQ(run_in_page(shell, "main", "window.stayed = 'here'; return true;"), R"({"value":true})");
    for (const auto& attempt : attempts) {
      // Starting a navigation does not throw, so the script returns true either way; whether it
      // was stopped is checked after the pause below.
      EXPECT_EQ(run_in_page(shell, "main", attempt + " return true;"), R"({"value":true})") << attempt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // a load that got through would commit by now
    EXPECT_EQ(run_in_page(shell, "main", "return [location.href, window.stayed];"),
              R"({"value":["app://localhost/index.html","here"]})");
    // Asks the shell as well as the page, because the access checks rest on the address the shell
    // knows.
    EXPECT_EQ(call_on_main([&shell] { return shell.window("main")->page_uri(); }), "app://localhost/index.html");
    // Loading our own page again stays allowed.
    EXPECT_EQ(run_in_page(shell, "main", "location.reload(); return true;"), R"({"value":true})");
    // The old document also has the bridge and is complete. Only the missing marker tells that the
    // reloaded one has taken its place.
    wait_for_page(shell, "main", "window.__APP__ && document.readyState === 'complete' && window.stayed === undefined");
  });
  std::lock_guard lock(mutex_);
  // The message is evaluated only when the check fails, which means the vector has an element, so
  // calling front() is valid there.
  EXPECT_TRUE(foreign_requests_.empty()) << foreign_requests_.front();
}

TEST_F(BridgeTest, AForeignPageInWindowMainMayCallNothing) {
  // Window main never shows such a page; should one get there, the access lists still hold.
  make_shell({{.label = "main", .title = "main", .url = server_.url("/page")}});
  // The fixture's run() cannot be used, because it waits for a browser-probe window and this shell
  // has none.
  test::run_scenario(*shell_, [&](Shell& shell) {
    wait_for_page(shell, "main", "window.__APP__ && document.title === 'remote'");
    // The same page in the probe window may call report_captured_url and emit media-captured. Here
    // both are refused, since a grant holds for a window and an origin together.
    expect_outcomes(shell, "main", {
        {"return await __APP__.core.invoke('report_captured_url', {pageUrl: 'https://v.test/', url: 'https://v.test/a.m3u8'});",
         R"({"rejected":"Command report_captured_url not allowed by ACL"})"},
        {"return await __APP__.core.invoke('get_settings');", R"({"rejected":"Command get_settings not allowed by ACL"})"},
        {"return await __APP__.core.invoke('nope_command');", R"({"rejected":"Command nope_command not found"})"},
        {"return await __APP__.event.listen('task-failed', () => {});",
         R"({"rejected":"Command event.listen not allowed by ACL"})"},
        {"return await __APP__.event.emit('media-captured', {url: 'https://v.test/b.mp4', pageUrl: 'https://v.test/'});",
         R"({"rejected":"Command event.emit not allowed by ACL"})"},
        {"return await __APP__.opener.openUrl('https://v.test/');",
         R"({"rejected":"Command opener.openUrl not allowed by ACL"})"},
    });
  });
  EXPECT_TRUE(calls_from("main").empty());
  EXPECT_TRUE(captured_.empty());
}

TEST_F(BridgeTest, OurPageAndItsScriptsAreServedToTheMainWindowAlone) {
  run([&](Shell& shell) {
    // Both onload and onerror settle the promise, so a refused load ends the wait too and is
    // returned as a result.
    const std::string load = R"(
        const loads = (tag, properties) => new Promise((resolve) => {
          const element = Object.assign(document.createElement(tag), properties);
          element.onload = () => resolve('loaded');
          element.onerror = () => resolve('refused');
          document.head.appendChild(element);
        });
        return [await loads('script', { src: 'app://localhost/scripts/bridge.js' }),
                await loads('link', { rel: 'stylesheet', href: 'app://localhost/styles.css' })];)";
    EXPECT_EQ(run_in_page(shell, "browser-probe", load), R"({"value":["refused","refused"]})");
    // The same script succeeding here proves that both addresses exist, so the refusals above are
    // not due to missing files.
    EXPECT_EQ(run_in_page(shell, "main", load), R"({"value":["loaded","loaded"]})");

    // The probe window does not go to our page either, in its own frame or in a frame of its page.
    EXPECT_EQ(run_in_page(shell, "browser-probe", R"(
        const frame = Object.assign(document.createElement('iframe'), { src: 'app://localhost/index.html' });
        document.body.appendChild(frame);
        location.href = 'app://localhost/index.html';
        return true;)"),
              R"({"value":true})");
    // Setting location.href only starts a navigation, so a page that did load would show up only
    // after a while.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(run_in_page(shell, "browser-probe", "return [document.title, location.pathname];"),
              R"({"value":["remote","/page"]})");
  });
}

TEST_F(BridgeTest, TheMainPageLoadsNoFrameAndNoScriptOrStyleOfAnotherOrigin) {
  std::string answer;
  run([&](Shell& shell) {
    // Violations are reported by events that may come after the image has settled, so the script
    // polls every 20 ms, for about 5 seconds at most, until the four expected ones are there: the
    // frame, two scripts and the stylesheet.
    answer = run_in_page(shell, "main", R"(
        const blocked = [];
        document.addEventListener('securitypolicyviolation', (e) => blocked.push(`${e.violatedDirective} ${e.blockedURI}`));
        const foreign = ')" + foreign_.url() + R"(';
        const add = (parent, tag, properties) => parent.appendChild(Object.assign(document.createElement(tag), properties));
        add(document.body, 'iframe', { src: foreign + 'frame' });
        add(document.body, 'script', { src: foreign + 'script.js' });
        add(document.body, 'script', { textContent: 'window.inlineRan = true;' });
        add(document.head, 'link', { rel: 'stylesheet', href: foreign + 'style.css' });
        // Thumbnails of other origins still load: the image is the one request the server should see.
        await new Promise((resolve) => add(document.body, 'img', { src: foreign + 'thumbnail.jpg', onerror: resolve, onload: resolve }));
        for (let waited = 0; blocked.length < 4 && waited < 5000; waited += 20) {
          await new Promise((resolve) => setTimeout(resolve, 20));
        }
        return { blocked: blocked.sort(), inlineRan: window.inlineRan === true,
                 theme: document.documentElement.getAttribute('data-theme') };)");
  });
  // A blocked frame is reported by its origin alone.
  const std::string origin = foreign_.url("");
  // The script sorts its reports, as their order of arrival is not fixed, so this list must be
  // kept in sorted order. The inline script has no address and is reported as "inline", which
  // sorts after the one starting with http.
  EXPECT_EQ(nlohmann::json::parse(answer)["value"],
            (nlohmann::json{{"blocked",
                             {"frame-src " + origin, "script-src-elem " + origin + "/script.js",
                              "script-src-elem inline", "style-src-elem " + origin + "/style.css"}},
                            {"inlineRan", false},
                            {"theme", "light"}}))
      << answer;
  // The server has no such route, but the path is recorded before routing, and the script accepts
  // onerror as well as onload. Comparing the whole list shows that the blocked elements sent no
  // request.
  EXPECT_EQ(foreign_requests_, std::vector<std::string>{"/thumbnail.jpg"});
  EXPECT_FALSE(framed_call_seen());
}

}  // namespace
}  // namespace vd::shell
