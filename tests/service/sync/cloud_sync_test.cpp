/*
 * Runs cloud push and pull against real HTTP servers on the loopback address. A test points the
 * config's sync_endpoint at a server, sets the fixture's token, calls cloud_sync_push or
 * cloud_sync_pull, and checks the answer, the states and the requests the server recorded. Most
 * tests use Endpoint, whose handlers run on server threads and share the stored body and the
 * request log with the test under one mutex. The two tests about oversized and never-ending bodies
 * set up their own routes on a bare LoopbackServer.
 */
#include "service/sync/cloud_sync.h"

#include <array>
#include <chrono>
#include <thread>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/loopback_server.h"
#include "support/peak_memory.h"
#include "sync_fixture.h"

namespace vd::service::sync {
namespace {

using records::TaskStatus;
using test_support::sample_bundle;
using test_support::sample_capture;
using test_support::sample_task;

// The user's endpoint: stores what is PUT to /bundle and answers it to GET; /bundle refuses a wrong token with
// 401 when one is required; /status/<n> answers n; /moved/<n>?to=<url> answers n with that Location; /html
// answers a page; everything is recorded.
class Endpoint {
 public:
  // The handlers keep `this`, so an Endpoint must stay where it was built. The server starts last,
  // once each route is in place.
  explicit Endpoint(std::optional<std::string> required_token = std::nullopt)
      : required_token_(std::move(required_token)) {
    auto& routes = server_.routes();
    routes.Put("/bundle", [this](const httplib::Request& req, httplib::Response& res) {
      if (!record(req, res)) return;
      // Taken only after record has returned: record locks the same mutex, which is not recursive,
      // so holding it across that call would deadlock.
      const std::lock_guard lock(mutex_);
      stored_ = req.body;
      res.status = 204;
    });
    routes.Get("/bundle", [this](const httplib::Request& req, httplib::Response& res) {
      if (!record(req, res)) return;
      const std::lock_guard lock(mutex_);
      res.set_content(stored_, "application/json");
    });
    routes.Put(R"(/status/(\d+))", [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); });
    routes.Get(R"(/status/(\d+))", [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); });
    // Ignores what record answers and sets the status after it, so the redirect goes out whatever
    // token came with the request.
    const auto moved = [this](const httplib::Request& req, httplib::Response& res) {
      record(req, res);
      res.status = std::stoi(req.matches[1]);
      res.set_header("Location", req.get_param_value("to"));
    };
    routes.Put(R"(/moved/(\d+))", moved);
    routes.Get(R"(/moved/(\d+))", moved);
    routes.Get("/html", [this](const httplib::Request& req, httplib::Response& res) {
      record(req, res);
      // Labelled as JSON on purpose: only the body tells the client that this is a page and not a
      // bundle.
      res.set_content("<!doctype html><title>Sign in</title>", "application/json");
    });
    server_.start();
  }

  std::string url(const std::string& path) const { return server_.url(path); }

  struct Seen {
    std::string method;
    std::string path;
    std::string authorization;
    // Optional, to tell a request without the header from one with an empty value. For
    // authorization a missing header simply reads as an empty string.
    std::optional<std::string> content_type;
    std::string body;
  };
  // Answers a copy, so a test can walk through it while server threads go on adding requests.
  std::vector<Seen> seen() const {
    const std::lock_guard lock(mutex_);
    return seen_;
  }
  void store(std::string body) {
    const std::lock_guard lock(mutex_);
    stored_ = std::move(body);
  }
  std::string stored() const {
    const std::lock_guard lock(mutex_);
    return stored_;
  }

 private:
  bool record(const httplib::Request& req, httplib::Response& res) {
    Seen seen{req.method, req.path, req.get_header_value("Authorization"), std::nullopt, req.body};
    if (req.has_header("Content-Type")) seen.content_type = req.get_header_value("Content-Type");
    // Worked out before `seen` is moved into the log, since it reads the authorization from it. A
    // refused request is logged as well, so tests can count what was sent and not only what was
    // accepted.
    const bool allowed = !required_token_ || seen.authorization == "Bearer " + *required_token_;
    {
      const std::lock_guard lock(mutex_);
      seen_.push_back(std::move(seen));
    }
    if (!allowed) res.status = 401;
    return allowed;
  }
  void answer(const httplib::Request& req, httplib::Response& res) {
    record(req, res);
    res.status = std::stoi(req.matches[1]);
    // This body is no bundle. A push that succeeds with 201 shows that it does not depend on what
    // the answer says.
    res.set_content("{\"ignored\":true}", "application/json");
  }

  std::optional<std::string> required_token_;
  vd::test::LoopbackServer server_;
  // Guards stored_ and seen_; mutable so that the const readers can lock it. required_token_ needs
  // no lock, being set before the server starts and not changed afterwards.
  mutable std::mutex mutex_;
  std::string stored_;
  std::vector<Seen> seen_;
};

class CloudSync : public test_support::SyncTest {
 protected:
  // Changes the config in memory only. Requests read the address from there, and a pull may
  // replace it with the one in the bundle's settings.
  void use(const std::string& endpoint) { states.config->lock()->sync_endpoint = endpoint; }
};

// The check comes before any request and any change: push and pull fail with the same error, and
// no captures are merged.
TEST_F(CloudSync, WithoutAnEndpointNothingIsSent) {
  Endpoint endpoint;
  for (const auto& value : {std::optional<std::string>(), std::optional<std::string>("")}) {
    states.config->lock()->sync_endpoint = value;
    const auto pushed = cloud_sync_push(states);
    ASSERT_FALSE(pushed);
    EXPECT_EQ(pushed.error(), app::AppError::other("Sync endpoint not configured"));
    const auto pulled = cloud_sync_pull(states, SyncMode::Merge);
    ASSERT_FALSE(pulled);
    EXPECT_EQ(pulled.error(), app::AppError::other("Sync endpoint not configured"));
  }
  EXPECT_TRUE(endpoint.seen().empty());
  EXPECT_EQ(captures.merges, 0);
}

TEST_F(CloudSync, PushSendsTheCompactBundleWithTheTokenOrAnEmptyBearer) {
  for (const auto* user_token : {"s3cr3t-token", ""}) {
    // A new server for each token, so that its log holds just the one request of this pass.
    Endpoint endpoint;
    token = user_token;
    set_tasks({sample_task("a", TaskStatus::Completed)});
    captures.items = {sample_capture("https://cdn.site.test/a.mp4")};
    use(endpoint.url("/bundle"));

    ASSERT_TRUE(cloud_sync_push(states)) << user_token;
    const auto seen = endpoint.seen();
    ASSERT_EQ(seen.size(), 1U);
    EXPECT_EQ(seen[0].method, "PUT");
    // The server trims the blank after an empty token's "Bearer".
    EXPECT_EQ(seen[0].authorization, *user_token ? std::string("Bearer ") + user_token : "Bearer");
    EXPECT_EQ(seen[0].content_type, "application/json");
    auto sent = SyncBundle::deserialize_bytes(seen[0].body);
    ASSERT_TRUE(sent) << sent.error().debug();
    EXPECT_EQ(sent->version, 1U);
    EXPECT_EQ(sent->tasks, listed());
    EXPECT_EQ(sent->settings, *states.config->lock());
    EXPECT_EQ(sent->captured, captures.items);
    // Writing the parsed bundle again in the compact layout and comparing it with the body byte
    // for byte shows both the layout and that parsing lost nothing.
    EXPECT_EQ(*sent->serialize(records::json::Layout::Compact), seen[0].body) << "the compact form";
  }
}

TEST_F(CloudSync, EndpointRequiringATokenRefusesRequestsWithoutIt) {
  Endpoint endpoint("s3cr3t-token");
  endpoint.store(*sample_bundle().serialize(records::json::Layout::Compact));
  use(endpoint.url("/bundle"));
  token.clear();
  const auto pushed = cloud_sync_push(states);
  ASSERT_FALSE(pushed);
  EXPECT_EQ(pushed.error(), app::AppError::other("Cloud sync push failed (HTTP 401 Unauthorized)"));
  const auto pulled = cloud_sync_pull(states, SyncMode::Merge);
  ASSERT_FALSE(pulled);
  EXPECT_EQ(pulled.error(), app::AppError::other("Cloud sync pull failed (HTTP 401 Unauthorized)"));
  // Neither refused call may touch the list; the pull below then finds the sample bundle's task
  // still new and answers 1.
  EXPECT_TRUE(listed().empty());

  token = "s3cr3t-token";
  const auto allowed = cloud_sync_pull(states, SyncMode::Merge);
  ASSERT_TRUE(allowed) << allowed.error().debug();
  EXPECT_EQ(*allowed, "Pulled 1 new tasks from cloud");
}

TEST_F(CloudSync, StatusOutside2xxIsRefusedWithItsReasonPhrase) {
  Endpoint endpoint;
  struct Case {
    int status;
    bool push_ok;
    const char* text;
  };
  // 599 has no standard reason phrase, so the message carries a placeholder in its place.
  static constexpr std::array kCases{
      Case{201, true, ""},
      Case{204, true, ""},
      Case{500, false, "500 Internal Server Error"},
      Case{404, false, "404 Not Found"},
      Case{599, false, "599 <unknown status code>"},
  };
  for (const auto& c : kCases) {
    use(endpoint.url("/status/" + std::to_string(c.status)));
    const auto pushed = cloud_sync_push(states);
    EXPECT_EQ(pushed.has_value(), c.push_ok) << c.status;
    // Pull is tried only with the refused statuses: after a 2xx it would go on to read the body,
    // which is no bundle here.
    if (!c.push_ok) {
      EXPECT_EQ(pushed.error(), app::AppError::other(std::string("Cloud sync push failed (HTTP ") + c.text + ")"));
      const auto pulled = cloud_sync_pull(states, SyncMode::Merge);
      ASSERT_FALSE(pulled);
      EXPECT_EQ(pulled.error(), app::AppError::other(std::string("Cloud sync pull failed (HTTP ") + c.text + ")"));
    }
  }
  EXPECT_EQ(captures.merges, 0);
}

TEST_F(CloudSync, PulledBodyThatIsNoBundleIsAnHttpErrorAndChangesNothing) {
  Endpoint endpoint;
  set_tasks({sample_task("a", TaskStatus::Completed)});
  states.config->lock()->max_concurrent = 2;
  // Nothing at all, an object lacking the other fields, an array, a byte order mark before an
  // object, and an object cut off before its closing brace.
  for (const std::string body : {"", "{\"version\":1}", "[1,2,3]", "\xef\xbb\xbf{}", "{\"version\":1,\"exported_at\":\"x\""}) {
    endpoint.store(body);
    use(endpoint.url("/bundle"));
    // Replace is the mode with the most to lose: had any of these bodies been applied, the task a
    // or the limit of 2 would be gone.
    const auto pulled = cloud_sync_pull(states, SyncMode::Replace);
    ASSERT_FALSE(pulled) << body;
    // A body that cannot be read as a bundle counts as a failed request, so the kind is Http and
    // not one for parsing.
    EXPECT_EQ(pulled.error().kind(), app::ErrorKind::Http) << body;
  }
  use(endpoint.url("/html"));
  const auto html = cloud_sync_pull(states, SyncMode::Replace);
  ASSERT_FALSE(html);
  EXPECT_EQ(html.error().kind(), app::ErrorKind::Http);
  EXPECT_EQ(listed().size(), 1U);
  EXPECT_EQ(states.config->lock()->max_concurrent, 2U);
  EXPECT_EQ(captures.merges, 0);
}

TEST_F(CloudSync, UnusableEndpointsFailAsHttpErrors) {
  // Three ways to fail: blanks, which count as configured and fail only as an address; a scheme
  // other than HTTP; and a loopback port where no server is expected to listen.
  for (const auto* endpoint : {"   ", "ftp://127.0.0.1/bundle", "http://127.0.0.1:1/bundle"}) {
    use(endpoint);
    const auto pushed = cloud_sync_push(states);
    ASSERT_FALSE(pushed) << endpoint;
    EXPECT_EQ(pushed.error().kind(), app::ErrorKind::Http) << endpoint;
    const auto pulled = cloud_sync_pull(states, SyncMode::Merge);
    ASSERT_FALSE(pulled) << endpoint;
    EXPECT_EQ(pulled.error().kind(), app::ErrorKind::Http) << endpoint;
  }
}

TEST_F(CloudSync, AnyVersionIsPulledAndItsSettingsTakeEffect) {
  Endpoint endpoint;
  auto bundle = sample_bundle();
  // A pull does not insist on version 1; 7 goes through and is applied like any other.
  bundle.version = 7;
  bundle.settings.sync_endpoint.reset();
  endpoint.store(*bundle.serialize(records::json::Layout::Compact));
  use(endpoint.url("/bundle"));
  // The same id as the task in the sample bundle, so the merge finds nothing new and answers 0,
  // yet settings and captures are still taken over.
  set_tasks({sample_task("3f1c0f52-1111-4a4a-8b8b-000000000001", TaskStatus::Completed)});

  const auto pulled = cloud_sync_pull(states, SyncMode::Merge);
  ASSERT_TRUE(pulled) << pulled.error().debug();
  EXPECT_EQ(*pulled, "Pulled 0 new tasks from cloud");
  EXPECT_EQ(captures.items, bundle.captured);
  EXPECT_EQ(saved_config(), bundle.settings);
  // The pulled settings name no endpoint, so the next request has none.
  EXPECT_EQ(cloud_sync_push(states).error(), app::AppError::other("Sync endpoint not configured"));
  // The one request is the pull. The push after it stopped before sending anything.
  EXPECT_EQ(endpoint.seen().size(), 1U);
}

// A redirect status with the text that the push error shows for it.
struct RedirectStatus {
  int status;
  const char* text;
};
// The statuses differ in what they ask of a client: 303 wants the target fetched with GET, while
// 307 and 308 want the same method and body again. A push must follow none of them, a pull all of
// them.
constexpr std::array kRedirects{
    RedirectStatus{301, "301 Moved Permanently"}, RedirectStatus{302, "302 Found"},
    RedirectStatus{303, "303 See Other"},         RedirectStatus{307, "307 Temporary Redirect"},
    RedirectStatus{308, "308 Permanent Redirect"},
};

// `url` with its host written as "localhost": another host name for the same loopback address.
std::string on_localhost(std::string url) {
  return url.replace(0, std::string_view("http://127.0.0.1").size(), "http://localhost");
}

std::string moved_to(const Endpoint& from, int status, const std::string& target) {
  // The target goes into the query unescaped, which works as long as it holds no & or #; the
  // addresses used here have only a host, a port and a path.
  return from.url(fmt::format("/moved/{}?to={}", status, target));
}

TEST_F(CloudSync, PushFollowsNoRedirectAndFailsWithItsStatus) {
  Endpoint endpoint;
  Endpoint elsewhere;
  token = "s3cr3t-token";
  set_tasks({sample_task("a", TaskStatus::Completed)});
  // The same host (the endpoint's own /bundle, as a "/x" to "/x/" move would be) and another port.
  for (const auto& [status, text] : kRedirects) {
    for (const auto& target : {endpoint.url("/bundle"), elsewhere.url("/bundle")}) {
      use(moved_to(endpoint, status, target));
      const auto pushed = cloud_sync_push(states);
      ASSERT_FALSE(pushed) << status << " to " << target;
      EXPECT_EQ(pushed.error(), app::AppError::other(fmt::format("Cloud sync push failed (HTTP {})", text)))
          << pushed.error().debug();
    }
  }
  // Each push reached the address it was sent to, whole and with its token, and went no further.
  const auto seen = endpoint.seen();
  // Five statuses with two targets each make 10 requests. A followed redirect to the endpoint's
  // own /bundle would add to this count.
  ASSERT_EQ(seen.size(), 2 * kRedirects.size());
  for (const auto& request : seen) {
    EXPECT_EQ(request.method, "PUT");
    EXPECT_TRUE(request.path.starts_with("/moved/")) << request.path;
    EXPECT_EQ(request.authorization, "Bearer s3cr3t-token");
    EXPECT_EQ(request.content_type, "application/json");
    const auto sent = SyncBundle::deserialize_bytes(request.body);
    ASSERT_TRUE(sent) << request.body.size() << " bytes";
    EXPECT_EQ(sent->tasks, listed());
  }
  EXPECT_TRUE(elsewhere.seen().empty());
  // Nothing was stored at /bundle on the first server either, so the redirect within the same host
  // was not followed.
  EXPECT_TRUE(endpoint.stored().empty());
}

TEST_F(CloudSync, PullFollowsRedirectsAndSendsTheTokenOnlyToTheEndpointsHost) {
  Endpoint endpoint;
  Endpoint elsewhere;
  for (auto* server : {&endpoint, &elsewhere}) server->store(*sample_bundle().serialize(records::json::Layout::Compact));
  token = "s3cr3t-token";
  struct Target {
    Endpoint* server;
    std::string url;
    const char* authorization;  // as the target saw it
  };
  // The same server, then another port on the same address, then another host name. Only the first
  // may see the token: a different port is enough to withhold it.
  const std::array targets{
      Target{&endpoint, endpoint.url("/bundle"), "Bearer s3cr3t-token"},
      Target{&elsewhere, elsewhere.url("/bundle"), ""},
      Target{&elsewhere, on_localhost(elsewhere.url("/bundle")), ""},
  };
  for (const auto& [status, text] : kRedirects) {
    for (const auto& target : targets) {
      // Set again for each pull, because merging takes over the bundle's settings, the endpoint
      // address among them.
      use(moved_to(endpoint, status, target.url));
      const auto pulled = cloud_sync_pull(states, SyncMode::Merge);
      ASSERT_TRUE(pulled) << status << " to " << target.url << ": " << pulled.error().debug();
      // For the first target this log also holds the /moved request, so the last entry is the one
      // that followed the redirect.
      const auto seen = target.server->seen();
      ASSERT_FALSE(seen.empty());
      EXPECT_EQ(seen.back().method, "GET") << status << " to " << target.url;
      EXPECT_EQ(seen.back().path, "/bundle") << status << " to " << target.url;
      EXPECT_EQ(seen.back().authorization, target.authorization) << status << " to " << target.url;
      EXPECT_TRUE(seen.back().body.empty());
    }
  }
  // All 15 pulls brought the same bundle, so its task was added once and was a known id from then
  // on.
  EXPECT_EQ(listed().size(), 1U);
}

TEST_F(CloudSync, PullRefusesABodyOverTheBoundWithoutHoldingIt) {
  vd::test::LoopbackServer endpoint;
  // Endless as far as a client can tell; it does end, so that a client without a bound cannot take the machine's
  // memory.
  constexpr std::size_t kServed = std::size_t{1} << 30;
  // Blanks are whitespace to JSON, so a parser has nothing to object to while they arrive; it is
  // the size that has to stop the pull.
  const std::string piece(std::size_t{1} << 20, ' ');
  // False ends the answer: when everything is served, when the server is stopping, or when the
  // write fails because the client has gone.
  const auto serve = [&](std::size_t offset, httplib::DataSink& sink) {
    return offset < kServed && !endpoint.stopping() && sink.write(piece.data(), piece.size());
  };
  endpoint.routes().Get("/endless", [&](const httplib::Request&, httplib::Response& res) {
    // Chunked, so no length is announced and the client can only notice the bound by counting what
    // arrives. The /declared route gives the full length in its header beforehand.
    res.set_chunked_content_provider("application/json",
                                     [&](std::size_t offset, httplib::DataSink& sink) { return serve(offset, sink); });
  });
  endpoint.routes().Get("/declared", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(kServed, "application/json", [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
      return serve(offset, sink);
    });
  });
  endpoint.start();

  for (const auto* path : {"/endless", "/declared"}) {
    use(endpoint.url(path));
    // The peak never falls by itself, so without a reset the first path's peak could hide the
    // growth of the second.
    ASSERT_TRUE(vd::test::reset_peak_resident_bytes());
    const auto before = vd::test::peak_resident_bytes();
    const auto pulled = cloud_sync_pull(states, SyncMode::Merge);
    const auto grown = vd::test::peak_resident_bytes() - before;
    ASSERT_FALSE(pulled) << path;
    EXPECT_EQ(pulled.error(), app::AppError::other("Cloud sync pull failed: the answer is larger than 256 MiB"))
        << pulled.error().debug();
    // The bound itself and some room, far below what was served.
    if (!vd::test::kSanitizedBuild) {
      // 256 MiB and 64 MiB of room make 320 MiB, against 1024 MiB served. Sanitizers use memory of
      // their own, so their builds skip this check.
      EXPECT_LT(grown, kBundleByteLimit + (std::uint64_t{64} << 20)) << path;
    }
  }
  EXPECT_EQ(captures.merges, 0);
}

TEST_F(CloudSync, PushLeavesTheAnswerUnreadWhilePullGivesUpOnABodyThatNeverEnds) {
  vd::test::LoopbackServer endpoint;
  const auto endless = [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/json", [&](std::size_t, httplib::DataSink& sink) {
      // Sends a single byte and then keeps the connection open until the server stops, so the
      // client has a status and headers but no end of the body.
      sink.write("{", 1);
      while (!endpoint.stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      return false;
    });
  };
  endpoint.routes().Put("/bundle", endless);
  endpoint.routes().Get("/bundle", endless);
  endpoint.start();
  use(endpoint.url("/bundle"));

  // Success has to come from the status alone; waiting for the body would leave the push hanging
  // here.
  const auto pushed = cloud_sync_push(states);
  EXPECT_TRUE(pushed) << pushed.error().debug();
  // The server does not end the answer during the call, so the pull has to give up by its own
  // means, and reports that as an Http error.
  const auto pulled = cloud_sync_pull(states, SyncMode::Merge);
  ASSERT_FALSE(pulled);
  EXPECT_EQ(pulled.error().kind(), app::ErrorKind::Http);
  EXPECT_EQ(captures.merges, 0);
}

TEST_F(CloudSync, PushThenReplacePullLeavesEverythingAsThePushFoundIt) {
  Endpoint endpoint;
  // The address is part of the pushed settings, so the replacing pull writes the same one back and
  // the configs can be compared whole.
  use(endpoint.url("/bundle"));
  set_tasks({sample_task("a", TaskStatus::Completed), sample_task("b", TaskStatus::Failed)});
  captures.items = {sample_capture("https://cdn.site.test/a.mp4")};
  const auto tasks_before = listed();
  const auto config_before = *states.config->lock();

  ASSERT_TRUE(cloud_sync_push(states));
  const auto pulled = cloud_sync_pull(states, SyncMode::Replace);
  ASSERT_TRUE(pulled) << pulled.error().debug();
  EXPECT_EQ(*pulled, "Full cloud sync completed");
  EXPECT_EQ(listed(), tasks_before);
  EXPECT_EQ(*states.config->lock(), config_before);
  EXPECT_EQ(captures.items.size(), 1U);
  const auto seen = endpoint.seen();
  ASSERT_EQ(seen.size(), 2U);
  EXPECT_EQ(seen[1].method, "GET");
  // A GET has no body to describe, so it goes out without the header that a push sets.
  EXPECT_FALSE(seen[1].content_type);
}

}  // namespace
}  // namespace vd::service::sync
