#include "service/sync/cloud_sync.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "net/http_client.h"
#include "net/reason_phrase.h"

namespace vd::service::sync {

namespace {

constexpr std::chrono::seconds kRequestTimeout{30};

// The endpoint as stored; absent and empty both mean not configured.
app::Result<std::string> configured_endpoint(const SyncStates& states) {
  std::optional<std::string> endpoint = states.config->lock()->sync_endpoint;
  if (!endpoint || endpoint->empty()) return app::fail(app::AppError::other("Sync endpoint not configured"));
  return std::move(*endpoint);
}

// A push follows no redirect: curl would send a 301, 302 or 303 on as a PUT without its body, and a 307 or 308
// would carry the whole bundle, settings and all, to wherever it points. A pull may follow them; curl sends the
// Authorization header on only to the host it was set for.
enum class Redirects { Refused, Followed };

app::Result<net::HttpClient> make_client(Redirects redirects) {
  net::ClientProfile profile;
  profile.total_timeout = kRequestTimeout;
  if (redirects == Redirects::Refused) profile.max_redirects = 0;
  return net::HttpClient::create(std::move(profile));
}

app::AppError push_failed(std::string_view what) {
  return app::AppError::other(fmt::format("Cloud sync push failed: {}", what));
}

app::AppError pull_failed(std::string_view what) {
  return app::AppError::other(fmt::format("Cloud sync pull failed: {}", what));
}

// The endpoint's bundle, read and checked: a body that outgrows kBundleByteLimit (or whose Content-Length says
// it will) is refused before more of it is read, and the body is gone once the bundle is made of it.
app::Result<SyncBundle> pulled_bundle(const net::HttpClient& client, const net::Request& request) {
  // An error status says all there is to say: its body is not read.
  const auto answer = client.fetch_limited(request, platform::CancelToken{}, kBundleByteLimit,
                                           [](const net::ResponseHead& head) { return head.success(); });
  if (!answer) return app::fail(answer.error());
  if (!answer->head.success()) {
    return app::fail(app::AppError::other(
        fmt::format("Cloud sync pull failed (HTTP {})", net::status_text(answer->head.status))));
  }
  if (answer->over_limit) {
    return app::fail(pull_failed(fmt::format("the answer is larger than {}", bundle_byte_limit_text())));
  }
  auto bundle = SyncBundle::deserialize_bytes(answer->body);
  if (!bundle) return app::fail(app::AppError::http("error decoding response body: " + bundle.error().payload()));
  if (auto over = overlong_bundle_text(*bundle)) return app::fail(pull_failed(*over));
  return bundle;
}

net::Header authorization(const SyncStates& states) {
  return {"Authorization", "Bearer " + (states.bearer_token ? states.bearer_token() : std::string())};
}

}  // namespace

app::Status cloud_sync_push(const SyncStates& states) {
  auto endpoint = configured_endpoint(states);
  if (!endpoint) return app::fail(std::move(endpoint).error());
  const net::Header auth = authorization(states);
  auto tasks = states.task_manager->lock()->list_tasks();
  auto captured = states.captures->list_captures();
  app::AppConfig settings = *states.config->lock();
  const auto bundle = build_sync_bundle(std::move(tasks), std::move(settings), std::move(captured));

  // What a pull would refuse is never sent.
  if (auto over = overlong_bundle_text(bundle)) return app::fail(push_failed(*over));
  auto client = make_client(Redirects::Refused);
  if (!client) return app::fail(std::move(client).error());
  auto body = bundle.serialize(records::json::Layout::Compact);
  if (!body) return app::fail(app::AppError::http("builder error: " + body.error().payload()));
  if (body->size() > kBundleByteLimit) {
    return app::fail(push_failed(fmt::format("the bundle would be larger than {}", bundle_byte_limit_text())));
  }
  net::Request request{.method = net::Method::Put,
                       .url = std::move(*endpoint),
                       .headers = {auth, {"Content-Type", "application/json"}},
                       .body = std::move(*body)};
  // The answer's body is of no use here: the head settles it, and a body that never ends cannot hold the push.
  auto response = client->stream(
      request, platform::CancelToken{}, [](const net::ResponseHead&) { return false; }, nullptr);
  if (!response) return app::fail(std::move(response).error());
  if (!response->head.success()) {
    return app::fail(app::AppError::other(
        fmt::format("Cloud sync push failed (HTTP {})", net::status_text(response->head.status))));
  }
  return {};
}

app::Result<std::string> cloud_sync_pull(const SyncStates& states, SyncMode mode) {
  auto endpoint = configured_endpoint(states);
  if (!endpoint) return app::fail(std::move(endpoint).error());
  const net::Header auth = authorization(states);

  auto client = make_client(Redirects::Followed);
  if (!client) return app::fail(std::move(client).error());
  net::Request request{.method = net::Method::Get, .url = std::move(*endpoint), .headers = {auth}};
  auto bundle = pulled_bundle(*client, request);
  if (!bundle) return app::fail(std::move(bundle).error());

  auto added = apply_sync_bundle(std::move(*bundle), mode, states, ApplyOrder::CapturesThenSettings);
  if (!added) return app::fail(std::move(added).error());
  if (mode == SyncMode::Replace) return std::string("Full cloud sync completed");
  return fmt::format("Pulled {} new tasks from cloud", *added);
}

}  // namespace vd::service::sync
