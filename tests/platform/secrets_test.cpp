#include "platform/secrets.h"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gio/gio.h>

#include <gtest/gtest.h>

#include "support/bus_service.h"
#include "support/private_bus.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace vd::platform {
namespace {

constexpr const char* kSecretServiceXml = R"(<node><interface name="org.freedesktop.Secret.Service">
  <method name="OpenSession"><arg type="s" direction="in"/><arg type="v" direction="in"/>
    <arg type="v" direction="out"/><arg type="o" direction="out"/></method>
  <method name="SearchItems"><arg type="a{ss}" direction="in"/><arg type="ao" direction="out"/>
    <arg type="ao" direction="out"/></method>
</interface></node>)";

// A Secret Service that takes every call and answers none until it closes.
class SilentKeyring {
 public:
  explicit SilentKeyring(const std::string& address)
      : service_(
            address, "org.freedesktop.secrets", "/org/freedesktop/secrets", kSecretServiceXml,
            [this](GVariant* /*parameters*/, GDBusMethodInvocation* invocation) { held_.push_back(invocation); },
            [this] {
              for (auto* invocation : held_) {
                g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                           "closing");
              }
            }) {}

 private:
  std::vector<GDBusMethodInvocation*> held_;  // touched on the service's thread only
  test::BusService service_;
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
