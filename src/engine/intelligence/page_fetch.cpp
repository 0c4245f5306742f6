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
  if (!content || !platform::is_valid_utf8(*content)) {
    return std::nullopt;
  }
  return content;
}

std::vector<net::Header> page_headers(std::string_view url, const ExtractContext& context) {
  std::vector<net::Header> headers{{"User-Agent", std::string(kPageUserAgent)},
                                   {"Accept-Language", std::string(kPageAcceptLanguage)}};
  if (auto referer = ytdlp::referer_for_url(url)) {
    headers.push_back({"Referer", std::string(*referer)});
  }
  if (context.cookies_file) {
    if (auto cookies = read_cookies_file(*context.cookies_file)) {
      headers.push_back({"Cookie", cookie_header_from_file(*cookies, url)});
    }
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
  const bool own_proxy = profile.proxy.mode == net::ProxySetting::Mode::Url;
  auto client = net::HttpClient::create(std::move(profile));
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

  std::string body;
  std::optional<app::AppError> refused;
  const auto on_head = [&](const net::ResponseHead& head) {
    if (!head.success()) {
      refused = app::AppError::other(fmt::format("Page fetch failed (HTTP {})", net::status_text(head.status)));
    }
    return head.success();
  };
  const auto on_body = [&](std::string_view piece) {
    body.append(piece.substr(0, kMaxPageBytes - body.size()));
    return body.size() < kMaxPageBytes;
  };
  auto result = client->stream(request, cancel, on_head, on_body);
  if (!result) {
    return app::fail(result.error());
  }
  if (refused) {
    return app::fail(*refused);
  }
  return net::decode_body(body, result->head.header("Content-Type"));
}

}  // namespace vd::engine::intelligence
