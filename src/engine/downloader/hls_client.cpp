/*
 * Builds the HTTP client for HLS work and runs its two kinds of GET: a playlist decoded into text,
 * and a body streamed piece by piece into a file. Both send the same headers, and both report a
 * transfer that failed once the token had tripped as a cancellation.
 */
#include "engine/downloader/hls_client.h"

#include <chrono>
#include <vector>

#include <fmt/format.h>

#include "engine/downloader/output_file.h"
#include "net/charset.h"

namespace vd::engine::downloader {

namespace {

constexpr std::string_view kUserAgent = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36";
// Used for both the connect and the total limit, so connecting has no shorter limit of its own.
constexpr std::chrono::seconds kRequestLimit{120};
constexpr long kMaxRedirects = 10;

net::Request hls_get(const std::string& url, const DirectDownloadRequest& request) {
  net::Request get{.url = url};
  if (request.referer) {
    get.headers.push_back({"Referer", *request.referer});
  }
  for (const auto& [name, value] : request.stream.headers) {
    get.headers.push_back({name, value});
  }
  return get;
}

// The client's own failure, unless the task was cancelled meanwhile: that is what stopped the transfer.
app::AppError transfer_error(app::AppError error, const platform::CancelToken& token) {
  return token.is_cancelled() ? app::cancelled_error() : std::move(error);
}

}  // namespace

app::Result<net::HttpClient> build_hls_client(const std::optional<std::string>& proxy, net::ConnectionPool pool) {
  net::ClientProfile profile;
  profile.user_agent = std::string(kUserAgent);
  profile.connect_timeout = kRequestLimit;
  profile.total_timeout = kRequestLimit;
  profile.max_redirects = kMaxRedirects;
  const bool explicit_proxy = proxy && !proxy->empty();
  profile.proxy = explicit_proxy ? net::ProxySetting::through(*proxy) : net::ProxySetting::system();

  auto client = net::HttpClient::create(std::move(profile), std::move(pool));
  // With an explicit proxy, a failed creation is put down to that proxy; otherwise the client's
  // own error is returned unchanged.
  if (!client && explicit_proxy) {
    return app::fail(app::AppError::other("Invalid proxy: " + client.error().payload()));
  }
  return client;
}

app::Result<std::string> fetch_playlist_text(const net::HttpClient& client, const std::string& url,
                                             const DirectDownloadRequest& request,
                                             const platform::CancelToken& token) {
  auto response = client.fetch(hls_get(url, request), token);
  if (!response) {
    return app::fail(transfer_error(std::move(response.error()), token));
  }
  if (!response->head.success()) {
    return app::fail(app::AppError::other(fmt::format("M3U8 fetch failed (HTTP {})", response->head.status_text())));
  }
  return net::decode_body(response->body, response->head.header("Content-Type"));
}

app::Result<std::uint64_t> fetch_to_file(const net::HttpClient& client, const std::string& url,
                                         const DirectDownloadRequest& request, const std::filesystem::path& path,
                                         std::string_view what, const platform::CancelToken& token) {
  // The callbacks can only answer true or false, so the reason for a stop is kept here and read
  // once the stream has ended.
  std::optional<OutputFile> file;
  std::optional<app::AppError> failure;
  std::uint64_t written = 0;
  const auto on_head = [&](const net::ResponseHead& head) {
    if (!head.success()) {
      failure = app::AppError::other(fmt::format("{} failed (HTTP {})", what, head.status_text()));
      return false;
    }
    auto opened = OutputFile::open(path, OutputFile::Mode::Truncate);
    if (!opened) {
      failure = std::move(opened.error());
      return false;
    }
    file = std::move(*opened);
    return true;
  };
  // Relies on the head callback having accepted the response: only then does `file` hold an open
  // file.
  const auto on_body = [&](std::string_view piece) {
    if (auto stored = file->write(piece); !stored) {
      failure = std::move(stored.error());
      return false;
    }
    written += piece.size();
    return true;
  };
  auto result = client.stream(hls_get(url, request), token, on_head, on_body);
  // Checked before the client's result, because a callback that returned false stopped the
  // transfer itself and its own error says why: a failed write, say, rather than a broken
  // connection.
  if (failure) {
    return app::fail(std::move(*failure));
  }
  if (!result) {
    return app::fail(transfer_error(std::move(result.error()), token));
  }
  // Closed explicitly so that a failure at this last step is returned instead of a byte count.
  if (auto closed = file->close(); !closed) {
    return app::fail(closed.error());
  }
  return written;
}

}  // namespace vd::engine::downloader
