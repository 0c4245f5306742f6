#include "platform/secrets.h"

#include <string>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace vd::platform {
namespace {

// Without a keyring to ask, a lookup gives nothing at once instead of failing or hanging.
TEST(Secrets, UnreachableSessionBusGivesNoSecret) {
  test::TempDir dir;
  test::ScopedEnv env;
  env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string()).unset("DISPLAY");
  EXPECT_EQ(lookup_secret("sync-token"), std::nullopt);
}

TEST(Secrets, SessionBusWithoutAKeyringServiceGivesNoSecret) {
  test::TempDir dir;
  const std::string address = "unix:path=" + (dir / "bus").string();
  // A keyring the bus starts on demand gets the bus's environment: a home of its own and no display to prompt on.
  auto environment = Environment::current();
  environment.set("HOME", dir.path().string());
  environment.set("XDG_DATA_HOME", (dir / "data").string());
  environment.set("XDG_RUNTIME_DIR", dir.path().string());
  environment.unset("DISPLAY");
  Command command{.program = "dbus-daemon",
                  .args = {"--session", "--nofork", "--print-address=1", "--address=" + address},
                  .environment = std::move(environment)};
  auto bus = Child::spawn(command);
  ASSERT_TRUE(bus) << bus.error().message();
  auto out = bus->take_stdout();
  ASSERT_TRUE(out);
  std::string line;
  ASSERT_EQ(out->read_line(line, {}, std::chrono::seconds(30)), ReadStatus::Line);

  test::ScopedEnv env;
  env.set("DBUS_SESSION_BUS_ADDRESS", line).unset("DISPLAY");
  EXPECT_EQ(lookup_secret("sync-token"), std::nullopt);
}

}  // namespace
}  // namespace vd::platform
