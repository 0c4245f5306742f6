#include "platform/secrets.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gio/gio.h>

#include <gtest/gtest.h>

#include "support/private_bus.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace vd::platform {
namespace {

// A Secret Service that takes every call and answers none, on a thread of its own.
class SilentKeyring {
 public:
  explicit SilentKeyring(const std::string& address) {
    thread_ = std::thread([this, address] { serve(address); });
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return started_; });
  }
  ~SilentKeyring() {
    g_main_loop_quit(loop_);
    thread_.join();
  }
  SilentKeyring(const SilentKeyring&) = delete;
  SilentKeyring& operator=(const SilentKeyring&) = delete;

 private:
  static void hold(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                   GDBusMethodInvocation* invocation, gpointer data) {
    static_cast<SilentKeyring*>(data)->held_.push_back(invocation);
  }

  void serve(const std::string& address) {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    loop_ = g_main_loop_new(context, FALSE);
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.freedesktop.Secret.Service'>"
        "<method name='OpenSession'><arg type='s' direction='in'/><arg type='v' direction='in'/>"
        "<arg type='v' direction='out'/><arg type='o' direction='out'/></method>"
        "<method name='SearchItems'><arg type='a{ss}' direction='in'/><arg type='ao' direction='out'/>"
        "<arg type='ao' direction='out'/></method>"
        "</interface></node>",
        nullptr);
    static const GDBusInterfaceVTable kVTable = {hold, nullptr, nullptr, {}};
    if (connection != nullptr && node != nullptr) {
      g_dbus_connection_register_object(connection, "/org/freedesktop/secrets", node->interfaces[0], &kVTable,
                                        this, nullptr, nullptr);
      g_variant_unref(g_dbus_connection_call_sync(
          connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.freedesktop.secrets", 4u), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
          nullptr));
    }
    {
      const std::lock_guard lock(mutex_);
      started_ = true;
    }
    ready_.notify_all();
    g_main_loop_run(loop_);
    for (auto* invocation : held_) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "closing");
    }
    if (node != nullptr) {
      g_dbus_node_info_unref(node);
    }
    if (connection != nullptr) {
      g_dbus_connection_flush_sync(connection, nullptr, nullptr);
      g_object_unref(connection);
    }
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable ready_;
  bool started_ = false;
  GMainLoop* loop_ = nullptr;
  std::vector<GDBusMethodInvocation*> held_;
};

// Without a keyring to ask, a lookup gives nothing at once instead of failing or hanging.
TEST(Secrets, UnreachableSessionBusGivesNoSecret) {
  test::TempDir dir;
  test::ScopedEnv env;
  env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string()).unset("DISPLAY");
  EXPECT_EQ(lookup_secret("sync-token"), std::nullopt);
}

TEST(Secrets, SessionBusWithoutAKeyringServiceGivesNoSecret) {
  test::TempDir dir;
  test::PrivateBus bus(dir.path());
  ASSERT_FALSE(bus.address().empty());

  test::ScopedEnv env;
  env.set("DBUS_SESSION_BUS_ADDRESS", bus.address()).unset("DISPLAY");
  EXPECT_EQ(lookup_secret("sync-token"), std::nullopt);
}

// A keyring that never answers holds the caller only until its token trips (the bus itself would wait 25 s).
TEST(Secrets, AKeyringThatNeverAnswersIsLeftWhenTheTokenTrips) {
  test::TempDir dir;
  test::PrivateBus bus(dir.path());
  ASSERT_FALSE(bus.address().empty());
  SilentKeyring keyring(bus.address());
  test::ScopedEnv env;
  env.set("DBUS_SESSION_BUS_ADDRESS", bus.address()).unset("DISPLAY");

  const CancelToken cancelled;
  std::jthread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    cancelled.cancel();
  });
  const CancelToken expiring = CancelToken().with_deadline(CancelToken::Clock::now() + std::chrono::milliseconds(200));
  for (const auto* token : {&cancelled, &expiring}) {
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(lookup_secret("sync-token", *token), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
  }
}

}  // namespace
}  // namespace vd::platform
