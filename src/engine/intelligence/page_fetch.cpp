/*
 * Fetches page text over HTTP for one extraction context. fetch_page builds a client from the
 * context, adds browser-like headers and hands both to fetch_text, which streams the body into
 * memory and decodes it. The client builder, the cookie lookup and fetch_text can also be called
 * on their own with another request. Nothing is cached here: the cookies file is read again on
 * each lookup, and failures come back as results.
 */
#include "engine/intelligence/page_fetch.h"

#include <chrono>
#include <filesystem>
#include <optional>

#include <fmt/format.h>

#include "engine/intelligence/cookie_header.h"
#include "engine/ytdlp/sites.h"
#include "net/charset.h"
#include "net/reason_phrase.h"
#include "platform/read_file.h"
#include "platform/unicode.h"

namespace vd::engine::intelligence {

namespace {

constexpr std::string_view kClientUserAgent = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36";
constexpr std::string_view kPageUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/122.0.0.0 "
    "Safari/537.36";
constexpr std::string_view kPageAcceptLanguage = "zh-CN,zh;q=0.9,en;q=0.8";
constexpr auto kRequestLimit = std::chrono::seconds(30);
constexpr long kMaxRedirects = 10;

// An unset and an empty proxy text both mean the system's proxy.
net::ProxySetting proxy_setting(const ExtractContext& context) {
  if (!context.proxy || context.proxy->empty()) {
    return net::ProxySetting::system();
  }
  const std::string& text = *context.proxy;
  return net::ProxySetting::through(text.find("://") == std::string::npos ? "http://" + text : text);
}

// The cookies file's text when it reads whole as UTF-8; a missing or unreadable file sends no cookies.
std::optional<std::string> read_cookies_file(const std::filesystem::path& path) {
  auto content = platform::read_whole_file(path);
  // One invalid byte sequence drops the whole file, not just the line that holds it.
  if (!content || !platform::is_valid_utf8(*content)) {
    return std::nullopt;
  }
  return content;
}

// The page agent goes in even when context.user_agent is set; that setting reaches only the client
// profile. Referer and Cookie are left out, not sent empty, when there is no value for the URL.
std::vector<net::Header> page_headers(std::string_view url, const ExtractContext& context) {
  std::vector<net::Header> headers{{"User-Agent", std::string(kPageUserAgent)},
                                   {"Accept-Language", std::string(kPageAcceptLanguage)}};
  if (auto referer = ytdlp::referer_for_url(url)) {
    headers.push_back({"Referer", std::string(*referer)});
  }
  if (auto cookies = context_cookie_header(context, url)) {
    headers.push_back({"Cookie", std::move(*cookies)});
  }
  return headers;
}

}  // namespace

app::Result<net::HttpClient> build_http_client(const ExtractContext& context) {
  net::ClientProfile profile;
  profile.user_agent = context.user_agent.value_or(std::string(kClientUserAgent));
  profile.max_redirects = kMaxRedirects;
  profile.connect_timeout = kRequestLimit;
  profile.total_timeout = kRequestLimit;
  profile.proxy = proxy_setting(context);
  // Must be read before the profile is moved into create below.
  const bool own_proxy = profile.proxy.mode == net::ProxySetting::Mode::Url;
  auto client = net::HttpClient::create(std::move(profile), context.connections);
  // Only a failure with the user's own proxy is reworded as a proxy error; with the system's proxy
  // the client's error is returned as it is.
  if (!client && own_proxy) {
    return app::fail(app::AppError::other(fmt::format("Invalid proxy: {}", client.error().payload())));
  }
  return client;
}

app::Result<std::string> fetch_page(std::string_view url, const ExtractContext& context,
                                    const platform::CancelToken& cancel) {
  auto client = build_http_client(context);
  if (!client) {
    return app::fail(client.error());
  }
  net::Request request;
  request.url = std::string(url);
  request.headers = page_headers(url, context);
  return fetch_text(*client, request, "Page fetch failed", cancel);
}

std::optional<std::string> context_cookie_header(const ExtractContext& context, std::string_view url) {
  if (!context.cookies_file) {
    return std::nullopt;
  }
  auto cookies = read_cookies_file(*context.cookies_file);
  if (!cookies) {
    return std::nullopt;
  }
  return cookie_header_from_file(*cookies, url);
}

app::Result<std::string> fetch_text(const net::HttpClient& client, const net::Request& request,
                                    std::string_view failure, const platform::CancelToken& cancel) {
  std::string body;
  // The head callback can only answer yes or no, so the status error is kept here until the stream
  // call has returned.
  std::optional<app::AppError> refused;
  const auto on_head = [&](const net::ResponseHead& head) {
    if (!head.success()) {
      refused = app::AppError::other(fmt::format("{} (HTTP {})", failure, net::status_text(head.status)));
    }
    return head.success();
  };
  const auto on_body = [&](std::string_view piece) {
    // The body never grows past the limit, so the subtraction cannot wrap. With 16,777,000 bytes
    // held, a piece of 1,000 bytes adds only the 216 that still fit, and the next line then stops
    // the transfer.
    body.append(piece.substr(0, kMaxPageBytes - body.size()));
    return body.size() < kMaxPageBytes;
  };
  auto result = client.stream(request, cancel, on_head, on_body);
  // A transfer error is reported ahead of a refused status.
  if (!result) {
    return app::fail(result.error());
  }
  if (refused) {
    return app::fail(*refused);
  }
  return net::decode_body(body, result->head.header("Content-Type"));
}

}  // namespace vd::engine::intelligence
