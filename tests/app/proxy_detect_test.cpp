#include "app/proxy_detect.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ranges>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "app/logging.h"
#include "platform/folders.h"
#include "support/child_process.h"
#include "support/gnome_proxy.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace vd::app {
namespace {

// A TCP socket listening on 127.0.0.1; port 0 asks for an ephemeral one. Connections wait in the backlog.
class Listener {
 public:
  explicit Listener(std::uint16_t port = 0, int backlog = 64) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd_, backlog) == 0;
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~Listener() { ::close(fd_); }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  [[nodiscard]] bool bound() const { return bound_; }
  [[nodiscard]] std::uint16_t port() const { return port_; }

 private:
  int fd_;
  bool bound_ = false;
  std::uint16_t port_ = 0;
};

// A loopback port that nothing listens on: taken, then given back.
std::uint16_t closed_port() {
  const Listener listener;
  return listener.port();
}

// Every proxy source cleared, and desktop settings that are in memory only.
void clear_proxy_sources(test::ScopedEnv& env) {
  for (const char* name : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"}) {
    env.unset(name);
  }
  test::use_memory_settings();
}

TEST(ProxyDetect, NormalizeAndVariants) {
  EXPECT_EQ(normalize_proxy_url("  127.0.0.1:7890\n"), "http://127.0.0.1:7890");
  EXPECT_EQ(normalize_proxy_url("socks5://h:1"), "socks5://h:1");
  EXPECT_EQ(normalize_proxy_url("user@h:1/x://y"), "user@h:1/x://y");

  struct Case {
    std::string_view proxy;
    std::vector<std::string> variants;
  };
  const Case cases[] = {
      {"http://127.0.0.1:7890", {"socks5://127.0.0.1:7890", "socks5h://127.0.0.1:7890"}},
      {"HTTPS://u:p@h:1/x", {"socks5://u:p@h:1/x", "socks5h://u:p@h:1/x"}},
      {"socks5://localhost:1080", {"http://localhost:1080"}},
      {"SOCKS://h:1", {"http://h:1"}},
      {"socks5h://h:1", {"http://h:1"}},
      {"ftp://h:1", {}},
      {"h:1", {}},
  };
  for (const auto& [proxy, variants] : cases) {
    EXPECT_EQ(proxy_scheme_variants(proxy), variants) << proxy;
  }
}

TEST(ProxyDetect, InternetSettingsParsing) {
  struct Case {
    std::optional<std::uint32_t> enable;
    std::optional<std::string> server;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {0, "127.0.0.1:8080", std::nullopt},
      {std::nullopt, "127.0.0.1:8080", std::nullopt},
      {1, std::nullopt, std::nullopt},
      {1, " \t", std::nullopt},
      {1, std::string("127.0.0.1:8080\0\0", 16), "http://127.0.0.1:8080"},
      {1, "http=127.0.0.1:8080;https=127.0.0.1:8443", "http://127.0.0.1:8443"},
      {1, "http=127.0.0.1:8080;ftp=127.0.0.1:2121", "http://127.0.0.1:8080"},
      {1, "https=;http=127.0.0.1:8080", std::nullopt},
      {1, "https=a:1; https= b:2 ", "http://b:2"},
      {1, "HTTPS=a:1;ftp=c:3", "http://HTTPS=a:1;ftp=c:3"},
      {1, "socks=127.0.0.1:1080", "http://socks=127.0.0.1:1080"},
      {7, "socks5://127.0.0.1:1080", "socks5://127.0.0.1:1080"},
  };
  for (const auto& [enable, server, expected] : cases) {
    EXPECT_EQ(proxy_from_internet_settings({enable, server}), expected) << server.value_or("(none)");
  }
}

TEST(ProxyDetect, ReachabilityTestsOnlyLocalAddresses) {
  const Listener open;
  ASSERT_TRUE(open.bound());
  const auto closed = closed_port();
  struct Case {
    std::string proxy;
    bool reachable;
  };
  const Case cases[] = {
      {fmt::format("http://127.0.0.1:{}", open.port()), true},
      {fmt::format("http://user:pw@127.0.0.1:{}/some/path", open.port()), true},
      {fmt::format("socks5://localhost:{}", open.port()), true},
      {fmt::format("127.0.0.1:{}", open.port()), true},
      {fmt::format("http://127.0.0.1:{}", closed), false},
      {fmt::format("http://localhost:{}", closed), false},
      {fmt::format("http://LOCALHOST:{}", closed), true},
      {fmt::format("http://127.0.0.2:{}", closed), true},
      {fmt::format("http://[::1]:{}", closed), true},
      {"http://127.0.0.1:99999", false},
      {"http://127.0.0.1:", false},
      {"http://127.0.0.1:80x", false},
      {"http://127.0.0.1", true},
      {"", true},
      {"http://proxy.invalid:3128", true},
  };
  for (const auto& [proxy, reachable] : cases) {
    EXPECT_EQ(is_proxy_reachable(proxy), reachable) << proxy;
  }
}

TEST(ProxyDetect, ListenerThatNeverAnswersTimesOut) {
  // Nothing accepts, so once the backlog is full the kernel drops further connection requests: the test of
  // reachability must give up on its own instead of waiting for the system's connect time-out.
  const Listener full(0, 0);
  ASSERT_TRUE(full.bound());
  const auto proxy = fmt::format("http://127.0.0.1:{}", full.port());
  bool timed_out = false;
  for (int attempt = 0; attempt < 16 && !timed_out; ++attempt) {
    const auto start = std::chrono::steady_clock::now();
    timed_out = !is_proxy_reachable(proxy);
    if (timed_out) {
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    }
  }
  EXPECT_TRUE(timed_out);
}

TEST(ProxyDetect, EnvironmentOrder) {
  struct Case {
    std::vector<std::pair<const char*, const char*>> variables;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {{{"HTTPS_PROXY", "127.0.0.1:7890"}}, "http://127.0.0.1:7890"},
      {{{"https_proxy", " socks5://h:1 "}, {"HTTP_PROXY", "h:2"}}, "socks5://h:1"},
      {{{"HTTPS_PROXY", "   "}, {"https_proxy", "h:1"}, {"HTTP_PROXY", "socks5://localhost:1080"}},
       "socks5://localhost:1080"},
      {{{"HTTPS_PROXY", "\xff\xfe"}, {"https_proxy", "h:1"}}, "http://h:1"},
      {{{"http_proxy", "h:3"}}, "http://h:3"},
      {{{"HTTP_PROXY", ""}, {"http_proxy", "h:3"}}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& [variables, expected] : cases) {
    const auto result = test::run_in_child([&] {
      test::ScopedEnv env;
      clear_proxy_sources(env);
      for (const auto& [name, value] : variables) {
        env.set(name, value);
      }
      return detect_system_proxy().value_or("(none)");
    });
    EXPECT_EQ(result.output, expected.value_or("(none)")) << (variables.empty() ? "none" : variables[0].second);
  }
}

TEST(ProxyDetect, DesktopSocksProxyBecomesSocks5) {
  const auto result = test::run_in_child([] {
    test::ScopedEnv env;
    clear_proxy_sources(env);
    test::set_gnome_proxy_mode("manual");
    test::set_gnome_proxy_host("socks", "127.0.0.1", 1080);
    return detect_system_proxy().value_or("(none)");
  });
  EXPECT_EQ(result.output, "socks5://127.0.0.1:1080");
}

// In a child with its own log: the detected list, then the list again after the environment changed.
std::string candidates_in_child(const std::string& https_proxy, const std::filesystem::path& exe) {
  const auto result = test::run_in_child([&] {
    platform::override_exe_dir_for_testing(exe);
    log::init_logging();
    test::ScopedEnv env;
    clear_proxy_sources(env);
    env.set("HTTPS_PROXY", https_proxy);
    const auto first = system_proxy_candidates();
    env.set("HTTPS_PROXY", "http://127.0.0.1:1");
    return fmt::format("{}|{}|{}", fmt::join(first, ","), system_proxy().value_or("(none)"),
                       fmt::join(system_proxy_candidates(), ","));
  });
  EXPECT_EQ(result.exit_code, 0);
  return result.output;
}

TEST(ProxyDetect, AnsweringProxyIsDetectedOnceAndLoggedWithoutCredentials) {
  const Listener open;
  ASSERT_TRUE(open.bound());
  const test::TempDir exe;
  const auto proxy = fmt::format("http://user:secret@127.0.0.1:{}", open.port());
  const auto list = fmt::format("{0},socks5://user:secret@127.0.0.1:{1},socks5h://user:secret@127.0.0.1:{1}", proxy,
                                open.port());
  EXPECT_EQ(candidates_in_child(proxy, exe.path()), fmt::format("{0}|{1}|{0}", list, proxy));
  const auto log = test::read_file(exe / "logs" / "app.log");
  EXPECT_NE(log.find(fmt::format("[INFO][video_downloader_lib::engine::proxy_detect] Detected system proxy for "
                                 "downloads: http://127.0.0.1:{}\n",
                                 open.port())),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("secret"), std::string::npos);
}

TEST(ProxyDetect, SilentProxyIsIgnoredWithAWarning) {
  const test::TempDir exe;
  const auto port = closed_port();
  EXPECT_EQ(candidates_in_child(fmt::format("127.0.0.1:{}", port), exe.path()), "|(none)|");
  const auto log = test::read_file(exe / "logs" / "app.log");
  EXPECT_NE(log.find(fmt::format("[WARN][video_downloader_lib::engine::proxy_detect] Ignoring unreachable system "
                                 "proxy http://127.0.0.1:{} (stale Windows setting?)\n",
                                 port)),
            std::string::npos)
      << log;
}

TEST(ProxyDetect, DownloadCandidatesAddAnsweringFallbacksOnce) {
  const Listener fallback(10808);
  if (!fallback.bound()) {
    GTEST_SKIP() << "127.0.0.1:10808 is taken on this machine";
  }
  const auto result = test::run_in_child([] {
    test::ScopedEnv env;
    clear_proxy_sources(env);
    env.set("HTTPS_PROXY", "http://127.0.0.1:10808");
    return fmt::format("{}", fmt::join(download_proxy_candidates(), ","));
  });
  std::vector<std::string> list;
  for (const auto piece : std::views::split(std::string_view(result.output), ',')) {
    list.emplace_back(std::string_view(piece.begin(), piece.end()));
  }
  ASSERT_GE(list.size(), 3u) << result.output;
  EXPECT_EQ(list[0], "http://127.0.0.1:10808");
  EXPECT_EQ(list[1], "socks5://127.0.0.1:10808");
  EXPECT_EQ(list[2], "socks5h://127.0.0.1:10808");
  // Whatever else answers here joins in fallback order, never a second time.
  const std::vector<std::string> others = {"socks5://127.0.0.1:7890", "http://127.0.0.1:7890",
                                           "socks5://127.0.0.1:1080"};
  std::size_t next = 0;
  for (std::size_t i = 3; i < list.size(); ++i) {
    const auto found = std::find(others.begin() + static_cast<std::ptrdiff_t>(next), others.end(), list[i]);
    ASSERT_NE(found, others.end()) << result.output;
    next = static_cast<std::size_t>(found - others.begin()) + 1;
  }
}

}  // namespace
}  // namespace vd::app
