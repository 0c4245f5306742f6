/*
 * Checks how GNOME proxy settings turn into an enable flag and a server string. Each reading
 * happens in a child process that switches to in-memory settings, applies a case's configuration
 * and returns the result as one line of text. The parent then compares that line and the exit
 * code, so settings made for one case can't reach the next.
 */
#include "platform/desktop_proxy.h"

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/gnome_proxy.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace vd::platform {
namespace {

// "none" marks an absent value, while a present but empty server leaves nothing after the bar: the
// defaults give "0|", a missing schema "none|none".
std::string describe(const InternetSettings& settings) {
  return (settings.proxy_enable ? std::to_string(*settings.proxy_enable) : "none") + "|" +
         settings.proxy_server.value_or("none");
}

// The switch to memory settings must come before configure, or the case would write through
// whatever settings backend was active.
std::string read_after(const std::function<void()>& configure) {
  const auto result = test::run_in_child([&] {
    test::use_memory_settings();
    configure();
    return describe(read_desktop_proxy_settings());
  });
  EXPECT_EQ(result.exit_code, 0);
  return result.output;
}

// Output order is fixed: https comes before http even though that case sets http first. A socks
// host is used only when it stands alone, and automatic mode still reports the http host but with
// the flag at 0.
TEST(DesktopProxy, GnomeSettingsBecomeTheTwoValues) {
  struct Case {
    const char* name;
    std::function<void()> configure;
    const char* expected;
  };
  const Case cases[] = {
      {"defaults", [] {}, "0|"},
      {"manual http",
       [] {
         test::set_gnome_proxy_mode("manual");
         test::set_gnome_proxy_host("http", "proxy.example", 3128);
       },
       "1|http=proxy.example:3128"},
      {"manual https and http",
       [] {
         test::set_gnome_proxy_mode("manual");
         test::set_gnome_proxy_host("http", "127.0.0.1", 8080);
         test::set_gnome_proxy_host("https", "127.0.0.1", 8443);
       },
       "1|https=127.0.0.1:8443;http=127.0.0.1:8080"},
      {"socks alone is a socks5 address",
       [] {
         test::set_gnome_proxy_mode("manual");
         test::set_gnome_proxy_host("socks", "127.0.0.1", 1080);
       },
       "1|socks5://127.0.0.1:1080"},
      {"socks is passed over beside http",
       [] {
         test::set_gnome_proxy_mode("manual");
         test::set_gnome_proxy_host("socks", "127.0.0.1", 1080);
         test::set_gnome_proxy_host("http", "127.0.0.1", 8080);
       },
       "1|http=127.0.0.1:8080"},
      {"bare IPv6 host gets brackets",
       [] {
         test::set_gnome_proxy_mode("manual");
         test::set_gnome_proxy_host("http", "::1", 3128);
       },
       "1|http=[::1]:3128"},
      {"automatic mode is not enabled",
       [] {
         test::set_gnome_proxy_mode("auto");
         test::set_gnome_proxy_host("http", "127.0.0.1", 8080);
       },
       "0|http=127.0.0.1:8080"},
  };
  for (const auto& [name, configure, expected] : cases) {
    EXPECT_EQ(read_after(configure), expected) << name;
  }
}

TEST(DesktopProxy, MissingSchemaGivesNeitherValue) {
  const test::TempDir empty;
  const auto result = test::run_in_child([&] {
    // GLib builds its default schema source once per process, so the search paths must point at
    // the empty folder before any settings call, and in a fresh child.
    test::ScopedEnv env;
    env.set("XDG_DATA_DIRS", empty.path().string())
        .set("XDG_DATA_HOME", empty.path().string())
        .unset("GSETTINGS_SCHEMA_DIR");
    test::use_memory_settings();
    return describe(read_desktop_proxy_settings());
  });
  // GLib aborts the process when settings are opened for a schema that isn't installed, so a clean
  // exit shows the absence was handled.
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.output, "none|none");
}

}  // namespace
}  // namespace vd::platform
