#include "service/sync/cloud_sync.h"

#include <chrono>
#include <optional>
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

app::Result<net::HttpClient> make_client() {
  net::ClientProfile profile;
  profile.total_timeout = kRequestTimeout;
  return net::HttpClient::create(std::move(profile));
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

  auto client = make_client();
  if (!client) return app::fail(std::move(client).error());
  auto body = bundle.serialize(records::json::Layout::Compact);
  if (!body) return app::fail(app::AppError::http("builder error: " + body.error().payload()));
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

  auto client = make_client();
  if (!client) return app::fail(std::move(client).error());
  net::Request request{.method = net::Method::Get, .url = std::move(*endpoint), .headers = {auth}};
  auto response = client->fetch(request, platform::CancelToken{});
  if (!response) return app::fail(std::move(response).error());
  if (!response->head.success()) {
    return app::fail(app::AppError::other(
        fmt::format("Cloud sync pull failed (HTTP {})", net::status_text(response->head.status))));
  }
  auto bundle = SyncBundle::deserialize_bytes(response->body);
  if (!bundle) return app::fail(app::AppError::http("error decoding response body: " + bundle.error().payload()));

  auto added = apply_sync_bundle(std::move(*bundle), mode, states, ApplyOrder::CapturesThenSettings);
  if (!added) return app::fail(std::move(added).error());
  if (mode == SyncMode::Replace) return std::string("Full cloud sync completed");
  return fmt::format("Pulled {} new tasks from cloud", *added);
}

}  // namespace vd::service::sync
