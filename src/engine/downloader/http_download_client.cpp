/*
 * Sets up what the downloader's HTTP requests have in common: a client configured from the
 * transfer limits and proxy choice, and the headers derived from the referer and the stream.
 */
#include "engine/downloader/http_download_client.h"

#include <algorithm>

namespace vd::engine::downloader {

namespace {
constexpr std::string_view kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 "
    "Safari/537.36";
constexpr std::string_view kYoutubeDomain = "youtube.com";
constexpr std::string_view kYoutubeOrigin = "https://www.youtube.com";

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  // Shifts only A-Z (65 + 32 = 97, "a") and leaves other bytes alone, so the result doesn't depend
  // on the locale.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return lower;
}
}  // namespace

app::Result<net::HttpClient> build_download_client(const std::optional<std::string>& proxy,
                                                   const HttpTransferLimits& limits) {
  net::ClientProfile profile;
  profile.user_agent = std::string(kUserAgent);
  profile.connect_timeout = limits.connect;
  profile.total_timeout = std::nullopt;
  profile.low_speed = limits.low_speed;
  profile.max_redirects = limits.max_redirects;
  profile.body_piece_bytes = limits.body_piece_bytes;
  const bool explicit_proxy = proxy && !proxy->empty();
  profile.proxy = explicit_proxy ? net::ProxySetting::through(*proxy) : net::ProxySetting::system();

  auto client = net::HttpClient::create(std::move(profile));
  // Creation failures are worded as proxy errors only when the caller named a proxy; otherwise the
  // client's own error is passed on unchanged.
  if (!client && explicit_proxy) {
    return app::fail(app::AppError::other("Invalid proxy: " + client.error().payload()));
  }
  return client;
}

void apply_referer_headers(std::vector<net::Header>& headers, const DirectDownloadRequest& request) {
  if (request.referer) {
    headers.push_back({"Referer", *request.referer});
    // The domain is looked for anywhere in the lowered referer, so capitals and subdomains such as
    // m.youtube.com match as well.
    if (ascii_lower(*request.referer).find(kYoutubeDomain) != std::string::npos) {
      headers.push_back({"Origin", std::string(kYoutubeOrigin)});
    }
  }
  for (const auto& [name, value] : request.stream.headers) {
    headers.push_back({name, value});
  }
}

}  // namespace vd::engine::downloader
