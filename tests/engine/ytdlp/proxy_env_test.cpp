#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/logging.h"
#include "engine/ytdlp/args.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"

namespace vd::engine::ytdlp {
namespace {

// The proxy variables as a real child process (`env`) sees them.
std::map<std::string, std::string> proxy_variables_seen_by_child(const std::optional<std::string>& proxy) {
  platform::Command command{.program = "env", .args = {}};
  command.stderr_mode = platform::Output::Discard;
  apply_proxy_env(command, proxy);
  const auto captured = platform::run_and_capture(command);
  EXPECT_TRUE(captured && captured->status.success());
  std::map<std::string, std::string> seen;
  std::string_view out = captured ? std::string_view(captured->out) : std::string_view();
  while (!out.empty()) {
    const auto end = std::min(out.find('\n'), out.size());
    const auto line = out.substr(0, end);
    const auto equals = line.find('=');
    const auto name = line.substr(0, equals);
    if (equals != std::string_view::npos && (name.ends_with("_PROXY") || name.ends_with("_proxy"))) {
      seen.emplace(name, line.substr(equals + 1));
    }
    out.remove_prefix(std::min(end + 1, out.size()));
  }
  return seen;
}

// The six variables with the two forms, beside the inherited NO_PROXY that is left alone; none for "".
std::map<std::string, std::string> forms(const std::string& http, const std::string& all) {
  std::map<std::string, std::string> seen{{"NO_PROXY", "keep"}};
  if (!http.empty()) {
    seen.insert({{"HTTP_PROXY", http}, {"HTTPS_PROXY", http}, {"http_proxy", http}, {"https_proxy", http},
                 {"ALL_PROXY", all}, {"all_proxy", all}});
  }
  return seen;
}

TEST(ApplyProxyEnv, ChildSeesTheHttpAndSocksForms) {
  test::ScopedEnv env;
  env.set("HTTP_PROXY", "http://inherited:1").set("all_proxy", "socks5://inherited:2").set("NO_PROXY", "keep");
  struct Case {
    std::optional<std::string> proxy;
    std::map<std::string, std::string> expected;
  };
  const std::vector<Case> cases{
      {"socks5://127.0.0.1:10808", forms("http://127.0.0.1:10808", "socks5://127.0.0.1:10808")},
      {" SOCKS5H://127.0.0.1:1080 ", forms("http://127.0.0.1:1080", "SOCKS5H://127.0.0.1:1080")},
      {"http://127.0.0.1:7890", forms("http://127.0.0.1:7890", "socks5h://127.0.0.1:7890")},
      {"https://localhost:8443", forms("https://localhost:8443", "socks5h://localhost:8443")},
      {"http://proxy.corp.example:3128", forms("http://proxy.corp.example:3128", "http://proxy.corp.example:3128")},
      {"127.0.0.1:7890", forms("http://127.0.0.1:7890", "socks5h://127.0.0.1:7890")},
      {"   ", forms("", "")},
      {std::nullopt, forms("", "")},
  };
  for (const auto& [proxy, expected] : cases) {
    EXPECT_EQ(proxy_variables_seen_by_child(proxy), expected) << proxy.value_or("(none)");
  }
}

TEST(ApplyProxyEnv, LogLineMasksCredentials) {
  const test::LogCapture log;
  platform::Command command{.program = "env", .args = {}};
  apply_proxy_env(command, "http://user:secret@127.0.0.1:8080");
  EXPECT_EQ(command.environment.get("HTTP_PROXY"), "http://user:secret@127.0.0.1:8080");
  EXPECT_EQ(log.lines_of(log::targets::kYtdlp),
            (std::vector<std::string>{"[INFO] Propagating proxy to yt-dlp/Deno env: HTTP(S)=http://127.0.0.1:8080 "
                                      "ALL=http://127.0.0.1:8080"}));
}

}  // namespace
}  // namespace vd::engine::ytdlp
