#include "net/http_client.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/logging.h"
#include "platform/process.h"
#include "support/cancel_deadline.h"
#include "support/log_capture.h"
#include "support/loopback_server.h"
#include "support/raw_http_server.h"
#include "support/stray_bytes_server.h"

namespace vd::net {
namespace {

using namespace std::chrono_literals;
using platform::CancelToken;

constexpr std::string_view kBody = "0123456789abcdefghijklmnopqrstuvwxyz";
// "/trickle" sends this many bytes, one each 20 ms.
constexpr std::size_t kTrickleBytes = 40;

// Echoes what the client sent, serves ranges by hand, redirects and stalls on request.
class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& routes = server_.routes();
    routes.Get("/body", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("X-Trace", "first");
      res.set_content(std::string(kBody), "text/plain");
    });
    routes.Get("/echo", [](const httplib::Request& req, httplib::Response& res) {
      std::string seen;
      for (const auto& [name, value] : req.headers) {
        seen += name + "=" + value + "\n";
      }
      res.set_content(seen, "text/plain");
    });
    routes.Put("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.method + ":" + req.get_header_value("Content-Type") + ":" + req.body, "text/plain");
    });
    routes.Get("/range", [](const httplib::Request& req, httplib::Response& res) {
      res.set_header("X-Asked", req.get_header_value("Range"));
      res.set_content(std::string(kBody), "application/octet-stream");  // the server cuts the range
    });
    routes.Get("/hop1", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("X-Hop", "one");
      res.set_redirect("/hop2");
    });
    routes.Get("/hop2", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/body", 301); });
    routes.Get("/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop"); });
    routes.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("nothing here", "text/plain");
    });
    routes.Get("/endless", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream", [this](size_t, httplib::DataSink& sink) {
        static const std::string piece(4096, 'x');
        return !server_.stopping() && sink.write(piece.data(), piece.size());
      });
    });
    routes.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/plain", [this](size_t offset, httplib::DataSink& sink) {
        if (offset == 0) {
          return sink.write("a", 1);
        }
        std::this_thread::sleep_for(20ms);  // the server's pacing, not the test's synchronisation
        return !server_.stopping() && sink.is_writable();
      });
    });
    routes.Get("/trickle", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/plain", [this](size_t offset, httplib::DataSink& sink) {
        if (offset == kTrickleBytes) {
          sink.done();
          return true;
        }
        std::this_thread::sleep_for(20ms);  // the server's pacing
        return !server_.stopping() && sink.write("t", 1);
      });
    });
    server_.start();
  }

  HttpClient client(ClientProfile profile = {}) {
    auto created = HttpClient::create(std::move(profile));
    EXPECT_TRUE(created) << created.error().debug();
    return std::move(*created);
  }

  test::LoopbackServer server_;
  CancelToken token_;
};

TEST_F(HttpClientTest, FetchKeepsStatusHeadersAndBody) {
  const auto response = client().fetch({.url = server_.url("/body")}, token_);
  ASSERT_TRUE(response) << response.error().debug();
  EXPECT_EQ(response->head.status, 200);
  EXPECT_EQ(response->head.status_text(), "200 OK");
  EXPECT_EQ(response->body, kBody);
  EXPECT_EQ(response->head.header("x-trace"), "first");
  EXPECT_EQ(response->head.content_length(), kBody.size());
  EXPECT_TRUE(response->head.raw_headers.starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_EQ(response->head.effective_url, server_.url("/body"));
}

TEST_F(HttpClientTest, ErrorStatusIsAnAnswerNotAFailure) {
  const auto response = client().fetch({.url = server_.url("/missing")}, token_);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->head.status_text(), "404 Not Found");
  EXPECT_FALSE(response->head.success());
}

TEST_F(HttpClientTest, RequestHeadersOverrideDefaultsAndLoseLineBreaks) {
  ClientProfile profile{.user_agent = "TestAgent/1.0",
                        .default_headers = {{"X-Default", "kept"}, {"X-Both", "from profile"}}};
  const auto response = client(profile).fetch(
      {.url = server_.url("/echo"),
       .headers = {{"X-Both", "from request"}, {"X-Injected", "a\r\nX-Evil: yes"}}},
      token_);
  ASSERT_TRUE(response);
  const std::string& seen = response->body;
  EXPECT_NE(seen.find("User-Agent=TestAgent/1.0\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("X-Default=kept\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("X-Both=from request\n"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("from profile"), std::string::npos) << seen;
  EXPECT_NE(seen.find("X-Injected=aX-Evil: yes\n"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("X-Evil="), std::string::npos) << seen;
  EXPECT_EQ(seen.find("Accept-Encoding"), std::string::npos) << seen;
}

TEST_F(HttpClientTest, RangeIsSentAndTheHeadIsSeenBeforeTheBody) {
  std::string order;
  const auto result = client().stream(
      {.url = server_.url("/range"), .range = ByteRange{10, 19}}, token_,
      [&](const ResponseHead& head) {
        order += "head;";
        EXPECT_EQ(head.status, 206);
        EXPECT_EQ(head.header("X-Asked"), "bytes=10-19");
        EXPECT_EQ(head.header("Content-Range"), "bytes 10-19/36");
        return true;
      },
      [&](std::string_view piece) {
        order += std::string(piece) + ";";
        return true;
      });
  ASSERT_TRUE(result) << result.error().debug();
  EXPECT_EQ(result->end, BodyEnd::Complete);
  EXPECT_EQ(order, "head;abcdefghij;");
}

TEST_F(HttpClientTest, RefusingTheHeadReadsNoBody) {
  bool body_seen = false;
  const auto result = client().stream(
      {.url = server_.url("/endless")}, token_, [](const ResponseHead&) { return false; },
      [&](std::string_view) { return body_seen = true; });
  ASSERT_TRUE(result) << result.error().debug();
  EXPECT_EQ(result->end, BodyEnd::RefusedAtHead);
  EXPECT_EQ(result->head.status, 200);
  EXPECT_FALSE(body_seen);
}

TEST_F(HttpClientTest, BodyReaderCanStopTheTransfer) {
  size_t received = 0;
  const auto result = client().stream({.url = server_.url("/endless")}, token_, {}, [&](std::string_view piece) {
    received += piece.size();
    return received < 100'000;
  });
  ASSERT_TRUE(result) << result.error().debug();
  EXPECT_EQ(result->end, BodyEnd::StoppedByReader);
  EXPECT_GE(received, 100'000u);
}

TEST_F(HttpClientTest, BodyPiecesStayWithinTheProfilesPieceSize) {
  size_t received = 0;
  size_t largest = 0;
  const auto result = client({.body_piece_bytes = 2048}).stream(
      {.url = server_.url("/endless")}, token_, {}, [&](std::string_view piece) {
        received += piece.size();
        largest = std::max(largest, piece.size());
        return received < 100'000;
      });
  ASSERT_TRUE(result) << result.error().debug();
  EXPECT_GT(largest, 0u);
  EXPECT_LE(largest, 2048u);
}

TEST_F(HttpClientTest, RedirectsLeaveOnlyTheLastHopsHeaders) {
  const auto response = client().fetch({.url = server_.url("/hop1")}, token_);
  ASSERT_TRUE(response) << response.error().debug();
  EXPECT_EQ(response->head.status, 200);
  EXPECT_EQ(response->body, kBody);
  EXPECT_EQ(response->head.effective_url, server_.url("/body"));
  EXPECT_EQ(response->head.header("X-Hop"), std::nullopt);
  EXPECT_EQ(response->head.header("Location"), std::nullopt);
  EXPECT_EQ(response->head.raw_headers.find("302"), std::string::npos) << response->head.raw_headers;
}

TEST_F(HttpClientTest, RedirectLimits) {
  const auto looped = client({.max_redirects = 5}).fetch({.url = server_.url("/loop")}, token_);
  ASSERT_FALSE(looped);
  EXPECT_EQ(looped.error().kind(), app::ErrorKind::Http);
  EXPECT_NE(looped.error().payload().find("redirect"), std::string::npos) << looped.error().payload();

  const auto unfollowed = client({.max_redirects = 0}).fetch({.url = server_.url("/hop1")}, token_);
  ASSERT_TRUE(unfollowed);
  EXPECT_EQ(unfollowed->head.status, 302);
  EXPECT_EQ(unfollowed->head.header("Location"), "/hop2");
}

TEST_F(HttpClientTest, HeadReportsTheLengthWithoutABody) {
  bool head_seen = false;
  const auto result = client().stream(
      {.method = Method::Head, .url = server_.url("/body")}, token_,
      [&](const ResponseHead&) { return head_seen = true; }, [](std::string_view) { return true; });
  ASSERT_TRUE(result) << result.error().debug();
  EXPECT_TRUE(head_seen);
  EXPECT_EQ(result->head.content_length(), kBody.size());
}

TEST_F(HttpClientTest, PutSendsItsBody) {
  const auto response = client().fetch(
      {.method = Method::Put, .url = server_.url("/echo"), .headers = {{"Content-Type", "application/json"}},
       .body = R"({"a":1})"},
      token_);
  ASSERT_TRUE(response) << response.error().debug();
  EXPECT_EQ(response->body, R"(PUT:application/json:{"a":1})");
}

TEST_F(HttpClientTest, CancellingStopsAStalledBody) {
  const test::CancelDeadline deadline("the cancelled transfer");
  const auto result = client().stream({.url = server_.url("/stall")}, token_, {}, [&](std::string_view) {
    token_.cancel();
    return true;
  });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), app::AppError::http("Transfer cancelled"));
}

TEST_F(HttpClientTest, DeadlineAndTimeLimitsEndAStalledBody) {
  const auto deadline = token_.with_deadline(CancelToken::Clock::now() + 300ms);
  const auto by_deadline = client().fetch({.url = server_.url("/stall")}, deadline);
  ASSERT_FALSE(by_deadline);
  EXPECT_EQ(by_deadline.error(), app::AppError::http("Time limit reached"));

  const auto by_timeout = client().fetch({.url = server_.url("/stall"), .timeout = 300ms}, token_);
  ASSERT_FALSE(by_timeout);
  EXPECT_EQ(by_timeout.error().kind(), app::ErrorKind::Http);
  EXPECT_NE(by_timeout.error().payload().find("timed out"), std::string::npos) << by_timeout.error().payload();

  const auto by_speed = client({.low_speed = LowSpeedLimit{1000, 1s}}).fetch({.url = server_.url("/stall")}, token_);
  ASSERT_FALSE(by_speed);
  EXPECT_NE(by_speed.error().payload().find("Less than 1000 bytes/sec"), std::string::npos)
      << by_speed.error().payload();
}

TEST_F(HttpClientTest, AlreadyCancelledTokenSendsNothing) {
  token_.cancel();
  const auto result = client().fetch({.url = server_.url("/body")}, token_);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), app::AppError::http("Transfer cancelled"));
}

// Nothing of one request carries over into the next on the same connection: not its method, range, headers or
// time limit.
TEST_F(HttpClientTest, RequestsReuseTheConnectionUnlessATransferStoppedEarly) {
  const auto http = client();
  const auto echoed = http.fetch({.url = server_.url("/echo"), .headers = {{"X-Once", "1"}}}, token_);
  ASSERT_TRUE(echoed);
  EXPECT_NE(echoed->body.find("X-Once=1"), std::string::npos);
  ASSERT_TRUE(http.fetch({.method = Method::Head, .url = server_.url("/body"), .timeout = 500ms}, token_));
  const auto ranged = http.fetch({.url = server_.url("/range"), .range = ByteRange{2, 5}}, token_);
  ASSERT_TRUE(ranged);
  EXPECT_EQ(ranged->body, "2345");
  const auto plain = http.fetch({.url = server_.url("/echo")}, token_);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->body.find("X-Once"), std::string::npos);
  EXPECT_EQ(plain->body.find("Range"), std::string::npos);
  ASSERT_TRUE(http.fetch({.url = server_.url("/missing")}, token_));
  ASSERT_TRUE(http.fetch({.url = server_.url("/hop1")}, token_));
  EXPECT_EQ(server_.connections(), 1);
  const auto slow = http.fetch({.url = server_.url("/trickle")}, token_);  // outlasts the HEAD's limit
  ASSERT_TRUE(slow) << slow.error().debug();
  EXPECT_EQ(slow->body.size(), kTrickleBytes);
  EXPECT_EQ(server_.connections(), 1);

  // A connection left with an unread body is closed, never handed to the next request.
  const auto stopped = http.stream({.url = server_.url("/endless")}, token_, {}, [](std::string_view) {
    return false;
  });
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->end, BodyEnd::StoppedByReader);
  const auto refused = http.stream({.url = server_.url("/endless")}, token_, [](const ResponseHead&) {
    return false;
  }, {});
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->end, BodyEnd::RefusedAtHead);
  CancelToken cancel;
  ASSERT_FALSE(http.stream({.url = server_.url("/stall")}, cancel, {}, [&](std::string_view) {
    cancel.cancel();
    return true;
  }));
  const auto after = http.fetch({.url = server_.url("/body")}, token_);
  ASSERT_TRUE(after) << after.error().debug();
  EXPECT_EQ(after->body, kBody);
  EXPECT_EQ(server_.connections(), 4);
}

// The proxy answers every absolute-form request itself, so its answer shows which route a request took.
TEST(HttpClient, ClientsOfOnePoolNeverTakeEachOthersRoute) {
  test::LoopbackServer origin;
  origin.routes().Get("/file", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("from origin", "text/plain");
  });
  origin.start();
  test::LoopbackServer proxy;
  proxy.routes().set_pre_routing_handler([](const httplib::Request&, httplib::Response& res) {
    res.set_content("via proxy", "text/plain");
    return httplib::Server::HandlerResponse::Handled;
  });
  proxy.start();

  const ConnectionPool pool;
  const auto direct = HttpClient::create({.proxy = ProxySetting::direct()}, pool);
  const auto proxied = HttpClient::create({.proxy = ProxySetting::through(proxy.url(""))}, pool);
  ASSERT_TRUE(direct && proxied);
  for (int round = 0; round < 2; ++round) {
    const auto straight = direct->fetch({.url = origin.url("/file")}, CancelToken());
    const auto routed = proxied->fetch({.url = origin.url("/file")}, CancelToken());
    ASSERT_TRUE(straight && routed);
    EXPECT_EQ(straight->body, "from origin");
    EXPECT_EQ(routed->body, "via proxy");
  }
  EXPECT_EQ(origin.connections(), 1);
  EXPECT_EQ(proxy.connections(), 1);
}

// The inode of this process's open connection to `port` on 127.0.0.1, from the kernel's TCP table.
std::optional<std::string> client_socket_inode(int port) {
  std::ifstream table("/proc/self/net/tcp");
  const std::string remote = fmt::format("0100007F:{:04X}", port);
  std::string line;
  std::getline(table, line);  // the column names
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, peer, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> peer >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    if (peer == remote && state == "01") {
      return inode;
    }
  }
  return std::nullopt;
}

TEST_F(HttpClientTest, AKeptConnectionIsNotInheritedByAChildProcess) {
  const auto http = client();
  ASSERT_TRUE(http.fetch({.url = server_.url("/body")}, token_));
  const auto inode = client_socket_inode(server_.port());
  ASSERT_TRUE(inode) << "the connection was not kept";
  const std::string link = "socket:[" + *inode + "]";
  bool ours = false;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    ours = ours || std::filesystem::read_symlink(entry.path(), error).string() == link;
  }
  ASSERT_TRUE(ours) << "the connection is not this process's";

  const auto listing = platform::run_and_capture({.program = "/bin/sh", .args = {"-c", "ls -l /proc/self/fd"}});
  ASSERT_TRUE(listing);
  // Its standard output is a pipe, listed in the same form a socket would be.
  EXPECT_NE(listing->out.find("pipe:["), std::string::npos) << listing->out;
  EXPECT_EQ(listing->out.find(link), std::string::npos) << listing->out;
}

// A server that sends its HEAD answer with a body, or more bytes than its Content-Length, leaves those bytes on
// the kept connection, where the client reads them as the start of the next answer.
TEST(HttpClient, AProtocolErrorOnAKeptConnectionIsRetriedOnceOnANewOne) {
  struct Case {
    std::string_view what;
    Method first;
    std::string stray;
  };
  const std::array<Case, 3> cases{{
      {"a body after the HEAD answer", Method::Head, "<html><body>not for a HEAD</body></html>"},
      {"bytes past the Content-Length", Method::Get, "EXTRA"},
      {"a status line of no known version", Method::Get, "HTTP/7.5 200 OK\r\n\r\n"},
  }};
  for (const auto& [what, first, stray] : cases) {
    SCOPED_TRACE(what);
    test::StrayBytesServer server;
    server.add("/stray", std::string(kBody), stray);
    server.add("/body", std::string(kBody), "");
    const test::LogCapture log;
    auto http = HttpClient::create({});
    ASSERT_TRUE(http);
    ASSERT_TRUE(http->fetch({.method = first, .url = server.url("/stray")}, CancelToken()));
    const auto head = http->fetch({.method = Method::Head, .url = server.url("/stray")}, CancelToken());
    EXPECT_TRUE(head) << head.error().debug();
    const auto next = http->fetch({.url = server.url("/body")}, CancelToken());
    EXPECT_TRUE(next) << next.error().debug();
    EXPECT_EQ(next.value_or(Response{}).body, kBody);
    EXPECT_EQ(server.connections(), 3) << "each stray answer cost one new connection";
    EXPECT_EQ(log.lines_of(log::targets::kHttpClient).size(), 2U);
  }
}

TEST(HttpClient, APutIsNeverSentTwice) {
  test::StrayBytesServer server;
  server.add("/stray", std::string(kBody), "EXTRA");
  server.add("/push", std::string(kBody), "");
  auto http = HttpClient::create({});
  ASSERT_TRUE(http);
  ASSERT_TRUE(http->fetch({.url = server.url("/stray")}, CancelToken()));
  const auto put = http->fetch({.method = Method::Put, .url = server.url("/push"), .body = "bundle"}, CancelToken());
  ASSERT_FALSE(put);
  EXPECT_EQ(put.error().kind(), app::ErrorKind::Http);
  EXPECT_EQ(server.count("PUT", "/push"), 1U);
  EXPECT_EQ(server.connections(), 1);
}

// A GET whose answer fails on a new connection has nothing to blame on a kept one.
TEST(HttpClient, AProtocolErrorOnANewConnectionIsNotRetried) {
  test::RawHttpServer server([](const test::RawHttpServer::Request&) { return std::string("EXTRA\r\n\r\n"); });
  auto http = HttpClient::create({});
  ASSERT_TRUE(http);
  const auto result = http->fetch({.url = server.url("/")}, CancelToken());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), app::ErrorKind::Http);
  EXPECT_EQ(server.requests().size(), 1U);
}

TEST_F(HttpClientTest, ALimitedFetchKeepsBodiesUpToTheLimit) {
  server_.routes().Get("/unsized", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [](size_t offset, httplib::DataSink& sink) {
      if (offset == kBody.size()) {
        sink.done();
        return true;
      }
      return sink.write(kBody.data() + offset, 1);
    });
  });
  struct Case {
    std::string_view path;
    std::size_t limit;
    bool over;
  };
  const std::array<Case, 6> cases{{
      {"/body", kBody.size(), false},
      {"/body", kBody.size() - 1, true},
      {"/unsized", kBody.size(), false},
      {"/unsized", kBody.size() - 1, true},
      {"/endless", 100'000, true},
      {"/missing", 100, false},
  }};
  const auto http = client();
  for (const auto& [path, limit, over] : cases) {
    SCOPED_TRACE(fmt::format("{} within {}", path, limit));
    const auto response = http.fetch_limited({.url = server_.url(std::string(path))}, token_, limit);
    ASSERT_TRUE(response) << response.error().debug();
    EXPECT_EQ(response->over_limit, over);
    EXPECT_LE(response->body.size(), limit);
    if (!over) {
      EXPECT_EQ(response->body, path == "/missing" ? "nothing here" : kBody);
    }
  }
}

TEST(HttpClient, RefusedConnectionGivesCurlsText) {
  int closed_port = 0;
  {
    test::LoopbackServer gone;
    gone.start();
    closed_port = gone.port();
  }
  auto created = HttpClient::create({});
  ASSERT_TRUE(created);
  const auto result = created->fetch({.url = fmt::format("http://127.0.0.1:{}/", closed_port)}, CancelToken());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), app::ErrorKind::Http);
  EXPECT_NE(result.error().payload().find("127.0.0.1"), std::string::npos) << result.error().payload();
}

TEST(HttpClient, OnlyHttpAndHttpsAreSpoken) {
  auto created = HttpClient::create({});
  ASSERT_TRUE(created);
  const auto result = created->fetch({.url = "file:///etc/passwd"}, CancelToken());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), app::ErrorKind::Http);
}

TEST(HttpClient, ProxyUrlsAreChecked) {
  struct Case {
    std::string_view proxy;
    bool accepted;
  };
  static constexpr std::array<Case, 10> kCases{{
      {"http://127.0.0.1:8080", true},
      {"https://user:s3cret@127.0.0.1:8443", true},
      {"http://user:s3cret@proxy host:3128", false},
      {"ftp://user:s3cret@127.0.0.1:21", false},
      {"socks5://127.0.0.1:1080", true},
      {"socks5h://127.0.0.1:1080", true},
      {"ftp://127.0.0.1:21", false},
      {"127.0.0.1:8080", false},
      {"not a proxy", false},
      {"", false},
  }};
  for (const auto& [proxy, accepted] : kCases) {
    const auto created = HttpClient::create({.proxy = ProxySetting::through(std::string(proxy))});
    EXPECT_EQ(created.has_value(), accepted) << proxy;
    if (!created) {
      EXPECT_EQ(created.error().kind(), app::ErrorKind::Http) << proxy;
      EXPECT_FALSE(created.error().payload().empty()) << proxy;
      EXPECT_EQ(created.error().display().find("s3cret"), std::string::npos) << created.error().display();
    }
  }
}

// The proxy is a loopback server that answers every absolute-form request itself; the origin port has nothing
// listening, so an answer proves the request went through the proxy.
TEST(HttpClient, ProxyModesDecideTheRoute) {
  test::LoopbackServer proxy;
  proxy.routes().set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
    res.set_content("via proxy " + req.target, "text/plain");
    return httplib::Server::HandlerResponse::Handled;
  });
  proxy.start();
  const std::string origin = "http://127.0.0.1:9/file";
  ::setenv("http_proxy", proxy.url("").c_str(), 1);
  ::unsetenv("no_proxy");
  ::unsetenv("NO_PROXY");

  struct Case {
    std::string_view name;
    ProxySetting setting;
    bool via_proxy;
  };
  const std::array<Case, 3> cases{{
      {"system", ProxySetting::system(), true},
      {"direct", ProxySetting::direct(), false},
      {"explicit", ProxySetting::through(proxy.url("")), true},
  }};
  for (const auto& [name, setting, via_proxy] : cases) {
    auto created = HttpClient::create({.connect_timeout = 5s, .proxy = setting});
    ASSERT_TRUE(created) << name;
    const auto response = created->fetch({.url = origin}, CancelToken());
    EXPECT_EQ(response.has_value(), via_proxy) << name;
    if (response && via_proxy) {
      EXPECT_EQ(response->body, "via proxy " + origin) << name;
    }
  }
  ::unsetenv("http_proxy");
}

// Many clients on many threads, each transfer cancelled mid-body or left to finish: every call returns.
TEST(HttpClient, ConcurrentTransfersAllEnd) {
  test::LoopbackServer server;
  server.routes().Get("/small", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(kBody), "text/plain");
  });
  server.routes().Get("/endless", [&server](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream", [&server](size_t, httplib::DataSink& sink) {
      static const std::string piece(4096, 'x');
      return !server.stopping() && sink.write(piece.data(), piece.size());
    });
  });
  server.start();

  std::vector<std::future<bool>> runs;
  for (int worker = 0; worker < 8; ++worker) {
    runs.push_back(std::async(std::launch::async, [&server, worker] {
      bool all_as_expected = true;
      for (int round = 0; round < 25; ++round) {
        auto created = HttpClient::create({});
        CancelToken token;
        if ((worker + round) % 2 == 0) {
          const auto result = created->fetch({.url = server.url("/small")}, token);
          all_as_expected = all_as_expected && result && result->body == kBody;
        } else {
          const auto result = created->stream({.url = server.url("/endless")}, token, {}, [&](std::string_view) {
            token.cancel();
            return true;
          });
          all_as_expected = all_as_expected && !result;
        }
      }
      return all_as_expected;
    }));
  }
  for (auto& run : runs) {
    EXPECT_TRUE(test::result_within(run, "the transfers of one worker", 60s));
  }
}

}  // namespace
}  // namespace vd::net
