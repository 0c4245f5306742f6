#include "app/proxy_url.h"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace vd::app {
namespace {

// Everything before the last "@" is user information, whatever it holds: a password with "/", ":" digits or
// "@" never passes for a host, a port or a path.
TEST(ProxyUrl, MaskRemovesAllUserInformationWhateverItHolds) {
  struct Case {
    std::string_view proxy;
    std::string_view masked;
  };
  constexpr Case kCases[] = {
      {"http://user:secret@127.0.0.1:7890", "http://127.0.0.1:7890"},
      {"socks5://a@b@h:1", "socks5://h:1"},
      {"http://127.0.0.1:7890", "http://127.0.0.1:7890"},
      {"http://127.0.0.1:7890/", "http://127.0.0.1:7890/"},
      {"user:pw@h:1", "h:1"},
      {"http://user:pa/ss@127.0.0.1:7890", "http://127.0.0.1:7890"},
      {"http://user:12/34@127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"http://user:1234/@127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"http://us/er:pass@127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"http://user:secret@127.0.0.1:7890/path@x", "http://x"},
      {"htp://alice:PW@host:1", "htp://host:1"},
      {"socks9://alice:PW@host:1", "socks9://host:1"},
      {"http://htp://alice:PW@host:1", "http://host:1"},
      {"alice:pa://ss@host:1", "host:1"},
      {"http://[::1]:8080", "http://[::1]:8080"},
      {"http://u:p@[::1]:8080", "http://[::1]:8080"},
      {"", ""},
  };
  for (const auto& [proxy, masked] : kCases) {
    EXPECT_EQ(mask_proxy_credentials(proxy), masked) << proxy;
    EXPECT_EQ(has_proxy_credentials(proxy), masked != proxy) << proxy;
  }
}

TEST(ProxyUrl, SplitsSchemeUserHostAndPort) {
  const auto address = split_proxy_address("socks5h://us/er:12/34@[::1]:1080/");
  EXPECT_EQ(address.scheme, "socks5h");
  EXPECT_EQ(address.user_info, "us/er:12/34");
  EXPECT_EQ(address.host, "[::1]");
  EXPECT_TRUE(address.has_port);
  EXPECT_EQ(address.port, "1080");
  const auto bare = split_proxy_address("proxy.test");
  EXPECT_EQ(bare.scheme, "");
  EXPECT_FALSE(bare.has_user_info);
  EXPECT_EQ(bare.host, "proxy.test");
  EXPECT_FALSE(bare.has_port);
}

TEST(ProxyUrl, TheCheckAcceptsTheReadableFormsAndNamesThemForTheRest) {
  constexpr std::string_view kAccepted[] = {
      "127.0.0.1:7890", "user:pw@proxy.test:8080", "http://proxy.test:3128", "HTTPS://proxy.test:443",
      "socks4://h:1080", "socks4a://h:1080", "socks5://u:p@h:1080", "socks5h://h:1080", "http://proxy.test",
      "http://u:12/34@127.0.0.1:8080", "http://[::1]:8080/", "  http://h:1  ", "", "   "};
  for (const auto proxy : kAccepted) {
    EXPECT_TRUE(check_proxy_setting(std::string(proxy))) << proxy;
  }
  EXPECT_TRUE(check_proxy_setting(std::nullopt));

  constexpr std::string_view kRefused[] = {
      "htp://alice:PW@host:1", "socks9://alice:PW@host:1", "http://alice:PW@host:99999", "http://alice:PW@host:0",
      "http://alice:PW@host:", "http://alice:PW@host:12ab", "http://alice:PW@", "http://alice:PW@ho st:1",
      "http://alice:PW@h:1:2", "http://alice:PW@[::1:1"};
  for (const auto proxy : kRefused) {
    const auto checked = check_proxy_setting(std::string(proxy));
    ASSERT_FALSE(checked) << proxy;
    const auto text = checked.error().display();
    EXPECT_EQ(text.find("PW"), std::string::npos) << text;
    EXPECT_NE(text.find("user:password@host:port"), std::string::npos) << text;
    EXPECT_NE(text.find("socks5h://"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace vd::app
