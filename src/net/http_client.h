#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/error.h"
#include "net/connection_pool.h"
#include "platform/cancel_token.h"

namespace vd::net {

struct Header {
  std::string name{};
  std::string value{};
};

// Where the client's requests go.
struct ProxySetting {
  enum class Mode {
    // The proxy environment variables (http_proxy, https_proxy, all_proxy, no_proxy) as curl reads them; without
    // any, the desktop's proxy setting (loopback addresses always go direct then).
    System,
    Direct,  // no proxy at all, whatever the environment says
    Url,     // every request, http and https alike, through `url` (http, https, socks4, socks4a, socks5, socks5h)
  };
  Mode mode = Mode::System;
  std::string url{};

  static ProxySetting system() { return {}; }
  static ProxySetting direct() { return {Mode::Direct, {}}; }
  static ProxySetting through(std::string url) { return {Mode::Url, std::move(url)}; }
};

// A transfer fails when fewer than `bytes_per_second` arrive during any window of `window`.
struct LowSpeedLimit {
  long bytes_per_second = 1;
  std::chrono::seconds window{30};
};

struct ClientProfile {
  std::string user_agent{};  // "" sends no User-Agent header
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};
  // Limit for the whole transfer including the body; nullopt for none.
  std::optional<std::chrono::milliseconds> total_timeout{};
  std::optional<LowSpeedLimit> low_speed{};
  long max_redirects = 10;  // 0: redirects are not followed and reach the caller as they are
  // Largest body piece handed to the body handler; 0 keeps curl's 16 KiB. Bulk downloads use more, so fewer
  // pieces (and writes) carry the same bytes.
  long body_piece_bytes = 0;
  ProxySetting proxy{};
  // Certificates (PEM) trusted for https in place of the system's store; none trusts the system's.
  std::optional<std::filesystem::path> ca_file{};
  std::vector<Header> default_headers{};  // sent with every request unless the request sets the same name
};

enum class Method { Get, Head, Put };

// Bytes first..last inclusive; no last means to the end.
struct ByteRange {
  std::uint64_t first = 0;
  std::optional<std::uint64_t> last{};
};

struct Request {
  Method method = Method::Get;
  std::string url{};
  std::vector<Header> headers{};
  std::optional<ByteRange> range{};
  // Replaces the profile's total limit for this request.
  std::optional<std::chrono::milliseconds> timeout{};
  std::string body{};  // sent with Put
};

// The answer of the last hop (after redirects), as it stood before its first body byte.
struct ResponseHead {
  long status = 0;
  std::string effective_url{};
  std::string raw_headers{};  // status line and header lines of the last hop, as received
  std::vector<Header> headers{};

  // The first header of that name (compared without case), trimmed.
  [[nodiscard]] std::optional<std::string_view> header(std::string_view name) const;
  [[nodiscard]] std::optional<std::uint64_t> content_length() const;
  [[nodiscard]] bool success() const { return status >= 200 && status <= 299; }
  // "206 Partial Content".
  [[nodiscard]] std::string status_text() const;
};

enum class BodyEnd {
  Complete,         // the whole body was handed over
  RefusedAtHead,    // the head handler said no; not one body byte was read
  StoppedByReader,  // the body handler said stop
};

struct StreamResult {
  ResponseHead head{};
  BodyEnd end = BodyEnd::Complete;
};

struct Response {
  ResponseHead head{};
  std::string body{};
};

// An answer whose body was read to a limit.
struct LimitedResponse {
  ResponseHead head{};
  std::string body{};
  // The body is longer than the limit (by its Content-Length or by what arrived): the transfer stopped, and
  // `body` is left empty.
  bool over_limit = false;
};

// Sees the last hop's head before any body byte; false refuses the body.
using HeadHandler = std::function<bool(const ResponseHead&)>;
// Takes each piece of the body as it arrives; false stops the transfer.
using BodyHandler = std::function<bool(std::string_view)>;

// A libcurl client with a fixed profile. Every transfer runs on the calling thread with a handle of the client's
// connection pool that no other transfer uses meanwhile, so one client may run transfers from many threads at
// once; a request to a host that an earlier request of the pool reached reuses that connection. There is no
// background thread; the open connections close with the pool. A transfer that fails or stops early closes its
// connection. A transfer stops within about a second of its token tripping.
// Content encodings are never asked for, so bodies arrive as the server stores them. Only http and https are
// spoken, on redirects too.
//
// A GET or HEAD that fails with a protocol error on a kept connection is sent once more on a new one, provided
// no body byte reached the caller: servers that send a body with a HEAD answer, or more bytes than their
// Content-Length, leave stray bytes that curl reads as the next answer's start. A PUT is never sent twice.
//
// Failures are AppError::Http with curl's own error text; a tripped token gives "Transfer cancelled" (or
// "Time limit reached" when its deadline passed), so callers that have their own cancellation text check the
// token first.
class HttpClient {
 public:
  // Checks the profile; a proxy URL that cannot be used fails with AppError::Http and the reason. Clients made
  // with one pool (and copies of one client) share its connections.
  [[nodiscard]] static app::Result<HttpClient> create(ClientProfile profile, ConnectionPool pool = {});

  [[nodiscard]] const ClientProfile& profile() const { return profile_; }

  // Runs one request, handing the head and then the body to the handlers. A status outside 2xx is no failure.
  [[nodiscard]] app::Result<StreamResult> stream(const Request& request, const platform::CancelToken& token,
                                                 const HeadHandler& on_head, const BodyHandler& on_body) const;

  // Runs one request and keeps the whole body.
  [[nodiscard]] app::Result<Response> fetch(const Request& request, const platform::CancelToken& token) const;

  // Runs one request and keeps at most `max_body_bytes` of its body, for answers held in memory. A longer body
  // is not read on: the transfer stops there and the answer says `over_limit`. The body is kept in blocks while
  // it arrives, so one near the limit never costs twice its size. `accept`, when given, sees the head first; false
  // refuses the body (for answers whose head says all there is to say).
  [[nodiscard]] app::Result<LimitedResponse> fetch_limited(const Request& request, const platform::CancelToken& token,
                                                           std::size_t max_body_bytes,
                                                           const HeadHandler& accept = {}) const;

 private:
  HttpClient(ClientProfile profile, std::optional<std::string> desktop_proxy, ConnectionPool pool)
      : profile_(std::move(profile)), desktop_proxy_(std::move(desktop_proxy)), pool_(std::move(pool)) {}

  ClientProfile profile_;
  std::optional<std::string> desktop_proxy_;  // read at creation for the System mode
  ConnectionPool pool_;
};

}  // namespace vd::net
