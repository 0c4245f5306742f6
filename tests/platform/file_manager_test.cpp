#include "platform/file_manager.h"

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "platform/process.h"
#include "support/fresh_process.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace vd::platform {
namespace {

using namespace std::chrono_literals;

constexpr const char* kFileManagerXml = R"(<node><interface name="org.freedesktop.FileManager1">
  <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
</interface></node>)";

// A session bus of the test's own with a file manager on it that records the items it is asked to show.
class FakeFileManager {
 public:
  FakeFileManager() {
    auto daemon = Child::spawn({.program = "dbus-daemon", .args = {"--session", "--nofork", "--print-address=1"},
                                .stderr_mode = Output::Discard});
    EXPECT_TRUE(daemon.has_value());
    daemon_ = std::move(*daemon);
    auto out = daemon_->take_stdout();
    const CancelToken guard = CancelToken().with_deadline(CancelToken::Clock::now() + 20s);
    EXPECT_EQ(out->read_line(address_, guard), ReadStatus::Line);
    while (!address_.empty() && (address_.back() == '\n' || address_.back() == '\r')) address_.pop_back();
    std::promise<bool> serving;
    auto ready = serving.get_future();
    thread_ = std::thread([this, promise = std::move(serving)]() mutable { serve(promise); });
    EXPECT_TRUE(ready.get());
  }
  ~FakeFileManager() {
    g_main_loop_quit(loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    // The process's own bus connection must not end the process when this bus goes.
    if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
      g_dbus_connection_set_exit_on_close(bus, FALSE);
      g_object_unref(bus);
    }
    daemon_.reset();
  }

  [[nodiscard]] const std::string& address() const { return address_; }
  [[nodiscard]] std::vector<std::string> shown() {
    const std::lock_guard lock(mutex_);
    return shown_;
  }

 private:
  void serve(std::promise<bool>& serving) {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    loop_ = g_main_loop_new(context, FALSE);
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kFileManagerXml, nullptr);
    static const GDBusInterfaceVTable vtable{&FakeFileManager::on_call, nullptr, nullptr, {}};
    const bool registered =
        connection != nullptr && g_dbus_connection_register_object(connection, "/org/freedesktop/FileManager1",
                                                                   node->interfaces[0], &vtable, this, nullptr,
                                                                   nullptr) != 0;
    GVariant* owned = registered ? g_dbus_connection_call_sync(connection, "org.freedesktop.DBus",
                                                               "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                                               "RequestName",
                                                               g_variant_new("(su)", "org.freedesktop.FileManager1", 4U),
                                                               nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr)
                                 : nullptr;
    serving.set_value(owned != nullptr);
    if (owned != nullptr) {
      g_variant_unref(owned);
      g_main_loop_run(loop_);
    }
    g_dbus_node_info_unref(node);
    if (connection != nullptr) g_object_unref(connection);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                      GDBusMethodInvocation* invocation, gpointer self) {
    auto* manager = static_cast<FakeFileManager*>(self);
    GVariantIter* uris = nullptr;
    const gchar* startup_id = nullptr;
    g_variant_get(parameters, "(as&s)", &uris, &startup_id);
    {
      const std::lock_guard lock(manager->mutex_);
      for (const gchar* uri = nullptr; g_variant_iter_loop(uris, "&s", &uri);) manager->shown_.emplace_back(uri);
    }
    g_variant_iter_free(uris);
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  std::optional<Child> daemon_;
  std::string address_;
  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  std::mutex mutex_;
  std::vector<std::string> shown_;
};

TEST(FileManager, RevealAsksTheFileManagerToShowTheItem) {
  // The session bus connection is made once per process; a secret lookup before this test keeps one to its bus.
  if (!test::in_fresh_process()) return;
  test::TempDir dir;
  const auto file = dir / "Tom & Jerry 100%.mp4";
  test::write_file(file, "clip");
  test::ScopedEnv env;
  FakeFileManager manager;
  env.set("DBUS_SESSION_BUS_ADDRESS", manager.address());
  EXPECT_EQ(reveal_item(file), "");
  GFile* as_file = g_file_new_for_path(file.c_str());
  gchar* uri = g_file_get_uri(as_file);
  EXPECT_EQ(manager.shown(), (std::vector<std::string>{uri}));
  EXPECT_NE(std::string(uri).find("Tom%20&%20Jerry%20100%25.mp4"), std::string::npos) << uri;
  g_free(uri);
  g_object_unref(as_file);
}

}  // namespace
}  // namespace vd::platform
