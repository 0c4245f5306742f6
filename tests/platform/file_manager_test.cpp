#include "platform/file_manager.h"

#include <mutex>
#include <string>
#include <vector>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "support/bus_service.h"
#include "support/fresh_process.h"
#include "support/private_bus.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace vd::platform {
namespace {

constexpr const char* kFileManagerXml = R"(<node><interface name="org.freedesktop.FileManager1">
  <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
</interface></node>)";

// A session bus of the test's own with a file manager on it that records the items it is asked to show.
class FakeFileManager {
 public:
  ~FakeFileManager() {
    // The process's own bus connection must not end the process when this bus goes.
    if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
      g_dbus_connection_set_exit_on_close(bus, FALSE);
      g_object_unref(bus);
    }
  }

  [[nodiscard]] const std::string& address() const { return bus_.address(); }
  [[nodiscard]] std::vector<std::string> shown() {
    const std::lock_guard lock(mutex_);
    return shown_;
  }

 private:
  void record(GVariant* parameters, GDBusMethodInvocation* invocation) {
    GVariantIter* uris = nullptr;
    const gchar* startup_id = nullptr;
    g_variant_get(parameters, "(as&s)", &uris, &startup_id);
    {
      const std::lock_guard lock(mutex_);
      for (const gchar* uri = nullptr; g_variant_iter_loop(uris, "&s", &uri);) shown_.emplace_back(uri);
    }
    g_variant_iter_free(uris);
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  test::TempDir home_;
  test::PrivateBus bus_{home_.path()};
  std::mutex mutex_;
  std::vector<std::string> shown_;
  test::BusService service_{bus_.address(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                            kFileManagerXml,
                            [this](GVariant* parameters, GDBusMethodInvocation* invocation) {
                              record(parameters, invocation);
                            }};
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
