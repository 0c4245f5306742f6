#include "commands/sync_commands.h"

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/browser/captured_url_store.h"
#include "records/json/json.h"
#include "support/loopback_server.h"
#include "support/scoped_env.h"
#include "support/test_keyring.h"
#include "task_fixture.h"

namespace vd::commands {
namespace {

namespace fs = std::filesystem;
using records::TaskStatus;
using test_support::args_failure;
using test_support::ids_of;

constexpr std::string_view kBundle = R"({"version":%VERSION%,"exported_at":"2025-03-01T09:30:05+00:00","app":"x",
"tasks":[],"settings":{"max_concurrent":9},
"captured":[{"page_url":"https://site.test/watch","media_url":"https://cdn.site.test/v/master.m3u8",
"captured_at":"2025-01-01T00:00:01Z"}]})";

// The task commands' folders, the data folder in a temporary home and the browser monitor over captured.json.
class SyncCommands : public test_support::TaskCommandTest {
 protected:
  SyncCommands() {
    env_.set("XDG_DATA_HOME", (data_ / "share").string());
    auto store = engine::browser::CapturedUrlStore::open();
    EXPECT_TRUE(store) << store.error().debug();
    states_.browser = std::make_shared<engine::browser::BrowserMonitor>(*store);
  }

  // A JSON string argument.
  static std::string quoted(const fs::path& path) { return records::json::quoted(path.string()); }

  [[nodiscard]] std::vector<std::string> captured_urls() const {
    std::vector<std::string> urls;
    for (const auto& capture : states_.browser->list_captures()) urls.push_back(capture.media_url);
    return urls;
  }

  test::TempDir data_;
  test::ScopedEnv env_;
};

TEST_F(SyncCommands, ExportThenImportMergesByIdOrReplacesTheList) {
  set_tasks({task("a", TaskStatus::Completed), task("b", TaskStatus::Downloading)});
  states_.config->lock()->max_concurrent = 3;
  const auto exported = call(export_sync_bundle, "export_sync_bundle", R"({"path":null})");
  ASSERT_TRUE(exported) << exported.error();
  const auto path = records::json::from_text<std::string>(*exported);
  ASSERT_TRUE(path);
  EXPECT_EQ(fs::path(*path).parent_path(), data_ / "share" / "RizuviDodizEdivededir");
  EXPECT_TRUE(fs::path(*path).filename().string().starts_with("sync-export-"));

  // Absent, null and true all merge; nothing is new yet.
  for (const std::string merge : {"", R"(,"merge":null)", R"(,"merge":true)"}) {
    EXPECT_EQ(call(import_sync_bundle, "import_sync_bundle", R"({"path":)" + quoted(*path) + merge + "}"),
              R"("Imported 0 new tasks")")
        << merge;
  }
  set_tasks({task("c", TaskStatus::Failed)});
  states_.config->lock()->max_concurrent = 1;
  EXPECT_EQ(call(import_sync_bundle, "import_sync_bundle", R"({"path":)" + quoted(*path) + "}"),
            R"("Imported 2 new tasks")");
  const auto merged = tasks_in_memory();
  EXPECT_EQ(ids_of(merged), (std::vector<std::string>{"c", "a", "b"}));
  EXPECT_EQ(merged[2].status, TaskStatus::Paused) << "an imported running task comes in paused";
  EXPECT_FALSE(has_control("b"));
  EXPECT_EQ(states_.config->lock()->max_concurrent, 3U);

  EXPECT_EQ(call(import_sync_bundle, "import_sync_bundle", R"({"path":)" + quoted(*path) + R"(,"merge":false})"),
            R"("Full sync import completed")");
  EXPECT_EQ(ids_of(saved_tasks()), (std::vector<std::string>{"a", "b"}));
}

TEST_F(SyncCommands, ImportMergesTheBundlesCapturesIntoTheLiveList) {
  std::string bundle(kBundle);
  bundle.replace(bundle.find("%VERSION%"), 9, "0");
  test::write_file(data_ / "in.json", bundle);
  EXPECT_EQ(call(import_sync_bundle, "import_sync_bundle", R"({"path":)" + quoted(data_ / "in.json") + "}"),
            R"("Imported 0 new tasks")");
  EXPECT_EQ(captured_urls(), std::vector<std::string>{"https://cdn.site.test/v/master.m3u8"});
  EXPECT_EQ(states_.config->lock()->max_concurrent, 9U);
}

TEST_F(SyncCommands, BundlesThatDoNotReadChangeNothing) {
  set_tasks({task("a", TaskStatus::Completed)});
  std::string newer(kBundle);
  newer.replace(newer.find("%VERSION%"), 9, "2");
  std::string unusable_proxy(kBundle);
  unusable_proxy.replace(unusable_proxy.find("%VERSION%"), 9, "1");
  unusable_proxy.replace(unusable_proxy.find(R"("max_concurrent":9)"), 18, R"("proxy":"htp://alice:PW@h:1")");
  std::string bogus(kBundle);
  bogus.replace(bogus.find("%VERSION%"), 9, "1");
  bogus.replace(bogus.find(R"("tasks":[])"), 10, R"("tasks":[{"id":"b","url":"https://v.test/1","title":"B",)"
                R"("platform":"other","status":"bogus","progress":0.0,"speed":"","eta":"","output_path":"/tmp",)"
                R"("created_at":"2025-03-04T05:06:07Z"}])");
  struct Case {
    std::string name;
    std::string content;
    std::string answer;
  };
  const std::vector<Case> cases{
      {"broken.json", R"({"version":1,)", R"("JSON error: EOF while parsing a value at line 1 column 13")"},
      {"newer.json", newer, R"x("Sync bundle version 2 is newer than supported (1)")x"},
      {"utf16.json", std::string("\xff\xfe{\0}\0", 6), R"("IO error: stream did not contain valid UTF-8")"},
      // The reader's own words, although they name "cancelled": no advice about a cancelled download.
      {"proxy.json", unusable_proxy,
       R"("Proxy htp://h:1 cannot be used. Write host:port or user:password@host:port, alone or after http://, )"
       R"(https://, socks4://, socks4a://, socks5:// or socks5h://")"},
      {"bogus.json", bogus,
       R"("JSON error: unknown variant `bogus`, expected one of `pending`, `probing`, `downloading`, `paused`, )"
       R"(`transcoding`, `completed`, `failed`, `cancelled` at line 2 column 91")"},
  };
  for (const auto& c : cases) {
    test::write_file(data_ / c.name, c.content);
    const auto answer = call(import_sync_bundle, "import_sync_bundle", R"({"path":)" + quoted(data_ / c.name) + "}");
    ASSERT_FALSE(answer) << c.name;
    EXPECT_EQ(answer.error(), c.answer) << c.name;
  }
  EXPECT_EQ(ids_of(tasks_in_memory()), std::vector<std::string>{"a"});
  EXPECT_TRUE(captured_urls().empty());
  EXPECT_FALSE(fs::exists(exe_ / "config.json"));
}

TEST_F(SyncCommands, ArgumentsOfTheWrongTypeAreRefusedBeforeAnythingRuns) {
  EXPECT_EQ(call(import_sync_bundle, "import_sync_bundle", "{}"),
            std::unexpected(args_failure("path", "import_sync_bundle",
                                         "command import_sync_bundle missing required key path")));
  EXPECT_EQ(call(import_sync_bundle, "import_sync_bundle", R"({"path":"x","merge":"yes"})"),
            std::unexpected(args_failure("merge", "import_sync_bundle",
                                         "invalid type: string \"yes\", expected a boolean")));
  EXPECT_EQ(call(cloud_sync_pull, "cloud_sync_pull", R"({"merge":1})"),
            std::unexpected(args_failure("merge", "cloud_sync_pull", "invalid type: integer `1`, expected a boolean")));
  EXPECT_EQ(call(export_sync_bundle, "export_sync_bundle", R"({"path":7})"),
            std::unexpected(args_failure("path", "export_sync_bundle", "invalid type: integer `7`, expected a string")));
}

// The user's endpoint: keeps what is PUT and answers it to GET, recording each request's Authorization header.
class RecordingEndpoint {
 public:
  RecordingEndpoint() {
    server_.routes().Put("/bundle", [this](const httplib::Request& req, httplib::Response& res) {
      const std::lock_guard lock(mutex_);
      authorizations_.push_back(req.get_header_value("Authorization"));
      stored_ = req.body;
      res.status = 204;
    });
    server_.routes().Get("/bundle", [this](const httplib::Request& req, httplib::Response& res) {
      const std::lock_guard lock(mutex_);
      authorizations_.push_back(req.get_header_value("Authorization"));
      res.set_content(stored_, "application/json");
    });
    server_.start();
  }
  [[nodiscard]] std::string url() const { return server_.url("/bundle"); }
  [[nodiscard]] std::vector<std::string> authorizations() const {
    const std::lock_guard lock(mutex_);
    return authorizations_;
  }
  [[nodiscard]] std::string stored() const {
    const std::lock_guard lock(mutex_);
    return stored_;
  }

 private:
  test::LoopbackServer server_;
  mutable std::mutex mutex_;
  std::vector<std::string> authorizations_;
  std::string stored_;
};

TEST_F(SyncCommands, PushAndPullCarryTheKeyringsTokenOfTheMoment) {
  const auto& keyring = test::TestKeyring::instance();
  RecordingEndpoint endpoint;
  states_.config->lock()->sync_endpoint = endpoint.url();
  set_tasks({task("a", TaskStatus::Completed)});

  keyring.store("sync-token", "first-token");
  EXPECT_EQ(call(cloud_sync_push, "cloud_sync_push", "{}"), "null");
  keyring.store("sync-token", "second-token");
  set_tasks({});
  EXPECT_EQ(call(cloud_sync_pull, "cloud_sync_pull", R"({"merge":true})"), R"("Pulled 1 new tasks from cloud")");
  keyring.remove("sync-token");
  EXPECT_EQ(call(cloud_sync_pull, "cloud_sync_pull", R"({"merge":false})"), R"("Full cloud sync completed")");

  // The server drops the blank after a bare "Bearer".
  EXPECT_EQ(endpoint.authorizations(),
            (std::vector<std::string>{"Bearer first-token", "Bearer second-token", "Bearer"}));
  EXPECT_EQ(endpoint.stored().find("token"), std::string::npos) << "the token never travels in a bundle";
  EXPECT_EQ(test::read_file(exe_ / "config.json").find("token"), std::string::npos);
}

// A refused push is the application's own failure: the page reads the status, not advice about a lost video or a
// slow video site.
TEST_F(SyncCommands, AFailedPushTellsItsOwnReason) {
  test::LoopbackServer server;
  server.routes().Put("/gone", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
  server.start();
  states_.config->lock()->sync_endpoint = server.url("/gone");
  EXPECT_EQ(call(cloud_sync_push, "cloud_sync_push", "{}"),
            std::unexpected(std::string(R"x("Cloud sync push failed (HTTP 404 Not Found)")x")));
}

}  // namespace
}  // namespace vd::commands
