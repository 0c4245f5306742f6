/*
 * Checks two decisions as tables of input and expected result: what origin an address is cut down
 * to, and what a window showing a page of that origin may do. The second is asked of the list that
 * startup::make_access_list builds, so a change to the grants there shows up here as a failing
 * row. No window or web view is created.
 */
#include "shell/access_list.h"

#include <array>
#include <string_view>

#include <gtest/gtest.h>

#include "startup/access_lists.h"

namespace vd::shell {
namespace {

TEST(OriginOf, KeepsSchemeHostAndPort) {
  struct Case {
    std::string_view uri;
    std::string_view origin;
  };
  static constexpr std::array<Case, 7> kCases{{
      {"app://localhost/index.html", "app://localhost"},
      {"app://localhost", "app://localhost"},
      {"http://127.0.0.1:8080/page?x=1", "http://127.0.0.1:8080"},
      {"https://example.test/a#b", "https://example.test"},
      {"about:blank", ""},
      {"", ""},
      {"data:text/html,hi", ""},
  }};
  for (const auto& c : kCases) {
    EXPECT_EQ(origin_of(c.uri), c.origin) << c.uri;
  }
}

TEST(AccessList, CommandsByWindowAndOrigin) {
  struct Case {
    std::string_view window;
    std::string_view page;
    std::string_view command;
    Verdict verdict;
  };
  static constexpr std::array<Case, 13> kCases{{
      {"main", "app://localhost/index.html", "get_settings", Verdict::Allowed},
      {"main", "app://localhost/index.html", "report_captured_url", Verdict::Allowed},
      {"main", "app://localhost/index.html", "nope_command", Verdict::NotFound},
      {"main", "http://127.0.0.1:9/page", "get_settings", Verdict::NotAllowed},
      {"main", "app://localhost.evil/index.html", "get_settings", Verdict::NotAllowed},
      {"main", "app://localhost:8080/index.html", "get_settings", Verdict::NotAllowed},
      {"main", "about:blank", "get_tasks", Verdict::NotAllowed},
      {"main", "http://127.0.0.1:9/page", "nope_command", Verdict::NotFound},
      {"browser-probe", "https://video.test/watch", "report_captured_url", Verdict::Allowed},
      {"browser-probe", "http://127.0.0.1:9/page", "report_captured_url", Verdict::Allowed},
      {"browser-probe", "https://video.test/watch", "add_download", Verdict::NotAllowed},
      {"browser-probe", "app://localhost/index.html", "report_captured_url", Verdict::NotAllowed},
      {"other", "app://localhost/index.html", "get_settings", Verdict::NotAllowed},
  }};
  const auto access = startup::make_access_list();
  for (const auto& c : kCases) {
    EXPECT_EQ(access.command(c.window, c.page, c.command), c.verdict) << c.window << " " << c.page << " " << c.command;
  }
}

TEST(AccessList, EventsAndServicesByWindowAndOrigin) {
  const auto access = startup::make_access_list();
  // An arbitrary event name passes for the main page, whereas the probe window is held to certain
  // names.
  EXPECT_TRUE(access.may_emit("main", "app://localhost/index.html", "anything"));
  EXPECT_TRUE(access.may_emit("browser-probe", "https://video.test/", "media-captured"));
  EXPECT_FALSE(access.may_emit("browser-probe", "https://video.test/", "capture-updated"));
  EXPECT_FALSE(access.may_emit("main", "https://video.test/", "media-captured"));
  EXPECT_TRUE(access.may_use_services("main", "app://localhost/index.html"));
  EXPECT_FALSE(access.may_use_services("main", "https://video.test/"));
  EXPECT_FALSE(access.may_use_services("browser-probe", "https://video.test/"));
}

}  // namespace
}  // namespace vd::shell
