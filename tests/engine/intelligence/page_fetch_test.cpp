/*
 * Runs fetch_page and build_http_client against servers on this machine and checks the returned
 * text, the error or the request that arrived. A test first fetches a page and then asks
 * PageServer for a header, because the stored headers belong to the latest request a remembering
 * handler answered. Those handlers run outside the test's thread, so a mutex guards the stored
 * headers. The last test reads the raw request bytes instead.
 */
#include "engine/intelligence/page_fetch.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/loopback_server.h"
#include "support/silent_server.h"

namespace vd::engine::intelligence {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

// The exact User-Agent fetch_page must send. It is longer than the default agent of a client built
// from an empty context, so the tests can tell the two apart.
constexpr std::string_view kPageAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/122.0.0.0 "
    "Safari/537.36";

// A loopback server with pages in several encodings; it keeps the headers of the last request it saw.
class PageServer {
 public:
  PageServer() {
    // Handlers are tried in the order they are registered, so the catch-all "(.*)" has to stay
    // last; placed earlier it would answer for the pages below it.
    auto& routes = server_.routes();
    page("/gbk", "text/html; charset=gb2312", "<title>\xD6\xD0\xCE\xC4</title>");
    page("/sjis", "text/html; charset=Shift_JIS", "<title>\x93\xFA\x96\x7B</title>");
    // The charset deliberately contradicts the bytes: FF FE is the UTF-16 little-endian mark, and
    // it must win over shift_jis. The s suffix keeps the embedded zero bytes, where a plain
    // literal would end at the first one, after "<".
    page("/utf16", "text/html; charset=shift_jis", "\xFF\xFE<\0b\0>\0\xE9\0"s);
    // Byte 80 is a control character in strict Latin-1 but the euro sign in windows-1252, which is
    // how web pages labelled latin1 are read.
    page("/latin1", "text/html; charset=latin1", "price \x80 5");
    page("/plain", "text/html", "caf\xC3\xA9");
    routes.Get("/status/(\\d+)", [this](const httplib::Request& request, httplib::Response& response) {
      remember(request);
      response.status = std::stoi(request.matches[1]);
      response.set_content("status page", "text/html");
    });
    routes.Get("/large", [](const httplib::Request&, httplib::Response& response) {
      // One MiB more than the limit, so the body has to be cut.
      response.set_content(std::string(kMaxPageBytes + (1 << 20), 'a'), "text/html");
    });
    // As a proxy it is asked for absolute URLs; it answers every path.
    routes.Get("(.*)", [this](const httplib::Request& request, httplib::Response& response) {
      remember(request);
      response.set_content("proxied " + request.target, "text/plain");
    });
    // Started after the routes are in place, so the route table does not change while requests are
    // being served.
    server_.start();
  }

  [[nodiscard]] std::string url(std::string_view path) const { return server_.url(path); }
  [[nodiscard]] int port() const { return server_.port(); }

  // Gives nullopt for a header that was not sent, which differs from an empty string for one sent
  // without a value.
  [[nodiscard]] std::optional<std::string> header(const std::string& name) {
    std::lock_guard lock(mutex_);
    if (!last_headers_.contains(name)) {
      return std::nullopt;
    }
    return last_headers_.find(name)->second;
  }

 private:
  void page(const std::string& path, std::string content_type, std::string body) {
    // Content type and body are captured by copy because the handler runs long after page() has
    // returned and its parameters are gone.
    server_.routes().Get(path, [this, content_type, body](const httplib::Request& request,
                                                          httplib::Response& response) {
      remember(request);
      response.set_content(body, content_type);
    });
  }
  void remember(const httplib::Request& request) {
    std::lock_guard lock(mutex_);
    last_headers_ = request.headers;
  }

  test::LoopbackServer server_;
  std::mutex mutex_;
  httplib::Headers last_headers_;
};

class PageFetch : public testing::Test {
 protected:
  PageServer server_;
  ExtractContext context_{.user_agent = "context agent"};
};

TEST_F(PageFetch, DecodesByCharsetAndByteOrderMark) {
  struct Case {
    std::string path;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"/gbk", "<title>中文</title>"},
      {"/sjis", "<title>日本</title>"},
      {"/utf16", "<b>é"},
      {"/latin1", "price € 5"},
      {"/plain", "café"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fetch_page(server_.url(c.path), context_, {}).value(), c.text) << c.path;
  }
}

// 299 succeeds, so the test is for the 2xx range and not for 200 alone. The error text carries the
// code and its reason phrase, with a placeholder for a code such as 599 that has none.
TEST_F(PageFetch, StatusOutsideSuccessFails) {
  EXPECT_EQ(fetch_page(server_.url("/status/404"), context_, {}).error(),
            app::AppError::other("Page fetch failed (HTTP 404 Not Found)"));
  EXPECT_EQ(fetch_page(server_.url("/status/599"), context_, {}).error(),
            app::AppError::other("Page fetch failed (HTTP 599 <unknown status code>)"));
  EXPECT_EQ(fetch_page(server_.url("/status/299"), context_, {}).value(), "status page");
}

// The fixture's context names "context agent", yet the page request must carry the browser agent:
// fetch_page overrides what the context says.
TEST_F(PageFetch, SendsBrowserHeadersWhateverTheContextAgent) {
  ASSERT_TRUE(fetch_page(server_.url("/plain"), context_, {}));
  EXPECT_EQ(server_.header("User-Agent"), std::string(kPageAgent));
  EXPECT_EQ(server_.header("Accept-Language"), "zh-CN,zh;q=0.9,en;q=0.8");
  EXPECT_EQ(server_.header("Referer"), std::nullopt);
  EXPECT_EQ(server_.header("Cookie"), std::nullopt) << "no cookies file set";
}

// A client used directly does follow the context, unlike fetch_page, and falls back to a default
// agent when the context has none.
TEST_F(PageFetch, ClientAgentComesFromTheContext) {
  const auto fetch_agent = [&](const ExtractContext& context) {
    const auto client = build_http_client(context);
    EXPECT_TRUE(client);
    EXPECT_TRUE(client->fetch({.url = server_.url("/plain")}, {}));
    return server_.header("User-Agent");
  };
  EXPECT_EQ(fetch_agent(context_), "context agent");
  EXPECT_EQ(fetch_agent(ExtractContext{}), "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36");
}

TEST_F(PageFetch, CookieHeaderFromTheCookiesFile) {
  const auto dir = std::filesystem::path(testing::TempDir());
  const auto write = [&](const std::string& name, const std::string& content) {
    // The temporary stream closes at the end of this statement, so the content is on disk before
    // the path is handed to a fetch.
    std::ofstream(dir / name, std::ios::binary) << content;
    return dir / name;
  };
  struct Case {
    std::string name;
    std::optional<std::filesystem::path> file;
    std::optional<std::string> header;
  };
  // Lines are tab-separated: domain, subdomain flag, path, secure flag, expiry, name, value. The
  // #HttpOnly_ prefix marks a cookie, not a comment, so the first file gives two pairs in file
  // order, while the example.com line does not match the host and is dropped.
  const std::vector<Case> cases = {
      {"matching lines", write("c1.txt", "127.0.0.1\tFALSE\t/\tFALSE\t0\tsid\tabc\n#HttpOnly_127.0.0.1\tFALSE\t/\t"
                                         "FALSE\t0\tlogin\tyes\nexample.com\tFALSE\t/\tFALSE\t0\tx\ty\n"),
       "sid=abc; login=yes"},
      {"missing file sends none", dir / "absent.txt", std::nullopt},
      {"a folder sends none", dir, std::nullopt},
      {"a file that is not UTF-8 sends none", write("c3.txt", "127.0.0.1\tFALSE\t/\tFALSE\t0\ts\t\xFF\n"),
       std::nullopt},
  };
  for (const auto& c : cases) {
    ExtractContext context = context_;
    context.cookies_file = c.file;
    // The fetch must succeed even when the cookies file cannot be used; the request then goes out
    // without a Cookie header.
    ASSERT_TRUE(fetch_page(server_.url("/plain"), context, {})) << c.name;
    EXPECT_EQ(server_.header("Cookie"), c.header) << c.name;
  }
}

TEST_F(PageFetch, HostAndPortProxyIsAnHttpProxy) {
  ExtractContext context = context_;
  context.proxy = "127.0.0.1:" + std::to_string(server_.port());
  const std::string site_page = "http://www.bilibili.com/video/BV1xx411c7mD";
  // The "proxied" body can come only from the catch-all route, which proves that the request went
  // to the local port with the absolute URL as its target and not to the site itself.
  EXPECT_EQ(fetch_page(site_page, context, {}).value(), "proxied " + site_page);
  EXPECT_EQ(server_.header("Referer"), "https://www.bilibili.com/") << "the site's referer is sent";
}

TEST_F(PageFetch, UnusableProxyFailsBeforeAnyRequest) {
  // An unsupported scheme, a missing host and a port that is not a number.
  for (const std::string proxy : {"ftp://127.0.0.1:21", "http://", "http://127.0.0.1:notaport"}) {
    ExtractContext context = context_;
    context.proxy = proxy;
    const auto client = build_http_client(context);
    ASSERT_FALSE(client) << proxy;
    EXPECT_EQ(client.error().kind(), app::ErrorKind::Other) << proxy;
    EXPECT_TRUE(client.error().payload().starts_with("Invalid proxy: ")) << client.error().payload();
    // fetch_page must hand back the client's error unchanged, not wrap it in a message of its own.
    EXPECT_EQ(fetch_page(server_.url("/plain"), context, {}).error(), client.error());
  }
  ExtractContext empty_proxy = context_;
  empty_proxy.proxy = "";
  EXPECT_TRUE(build_http_client(empty_proxy)) << "an empty proxy leaves the system's proxy in force";
}

TEST_F(PageFetch, LargeBodyIsCut) {
  const auto page = fetch_page(server_.url("/large"), context_, {});
  ASSERT_TRUE(page);
  // Cutting is not an error: the fetch succeeds with exactly the limit. The body is all ASCII, so
  // decoding leaves its byte count unchanged and the sizes can be compared.
  EXPECT_EQ(page->size(), kMaxPageBytes);
}

// The raw request shows the order of the headers and a Cookie header with an empty value (a cookies file of
// comments only), which the HTTP server library would hide.
TEST(PageFetchHeaders, GoInTheirOrder) {
  test::SilentServer server;
  const auto cookies = std::filesystem::path(testing::TempDir()) / "comments-only.txt";
  std::ofstream(cookies) << "# Netscape HTTP Cookie File\n";
  // The fetch is expected to fail here, and the deadline bounds how long it may wait for an
  // answer.
  const auto deadline = platform::CancelToken().with_deadline(platform::CancelToken::Clock::now() + 300ms);
  const auto result = fetch_page(server.url("/page"), ExtractContext{.cookies_file = cookies}, deadline);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), app::ErrorKind::Http);
  const std::string request = server.received();
  const auto agent = request.find("\r\nUser-Agent: " + std::string(kPageAgent) + "\r\n");
  const auto language = request.find("\r\nAccept-Language: zh-CN,zh;q=0.9,en;q=0.8\r\n");
  const auto cookie = request.find("\r\nCookie:\r\n");
  ASSERT_NE(agent, std::string::npos) << request;
  ASSERT_NE(language, std::string::npos) << request;
  // These checks must come before the order checks: npos is the largest size_t, so a missing
  // Cookie header would still pass as coming after Accept-Language.
  ASSERT_NE(cookie, std::string::npos) << request;
  EXPECT_LT(agent, language) << request;
  EXPECT_LT(language, cookie) << request;
  // agent points at the line break before the name, so the name starts at agent + 2. Searching
  // from agent + 3 skips this occurrence and finds only a second one.
  EXPECT_EQ(request.find("User-Agent", agent + 3), std::string::npos) << "one User-Agent only: " << request;
  // Once the deadline has ended the fetch, the client must also close its connection instead of
  // leaving it open.
  EXPECT_TRUE(server.wait_client_closed(10s));
}

}  // namespace
}  // namespace vd::engine::intelligence
