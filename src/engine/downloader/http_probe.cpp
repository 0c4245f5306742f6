/*
 * Asks the server about a resource with a HEAD request and reduces the answer to a size, range
 * support, a validator and a content type. A failed request and a status outside 2xx both end in
 * the same default-valued result, so callers meet a single form of "nothing known".
 */
#include "engine/downloader/http_probe.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string_view>

#include "engine/downloader/http_answer.h"

namespace vd::engine::downloader {

namespace {

// Bytes from 0x80 up fail whether char is signed or not: they are either negative, below 0x20, or
// above 0x7E.
bool visible_ascii(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); });
}

std::optional<std::string_view> visible_header(const net::ResponseHead& head, std::string_view name) {
  const auto value = head.header(name);
  if (!value || !visible_ascii(*value)) {
    return std::nullopt;
  }
  return value;
}

// Text that is not entirely a number gives 0, the same value as a stated length of 0, and both
// mean an unknown size: "12, 12" gives 0, not 12.
std::uint64_t parse_length(std::string_view text) {
  if (text.starts_with('+')) {
    text.remove_prefix(1);
  }
  std::uint64_t length = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    return 0;
  }
  return length;
}

}  // namespace

HttpResourceInfo read_probe_answer(const net::ResponseHead& head) {
  HttpResourceInfo info;
  if (!head.success()) {
    return info;
  }
  if (const auto length = visible_header(head, "content-length")) {
    info.size = parse_length(*length);
  }
  if (const auto ranges = visible_header(head, "accept-ranges")) {
    info.ranges = ranges->find("bytes") != std::string_view::npos;
  }
  info.validator = resource_validator(head);
  info.content_type = head.header("content-type").value_or("");
  return info;
}

HttpResourceInfo probe_http_resource(const net::HttpClient& client, const DirectDownloadRequest& request,
                                     const platform::CancelToken& token, const HttpTransferLimits& limits) {
  net::Request head_request;
  head_request.method = net::Method::Head;
  head_request.url = request.stream.url;
  head_request.timeout = limits.probe;
  apply_referer_headers(head_request.headers, request);
  const auto answer = client.fetch(head_request, token);
  return answer ? read_probe_answer(answer->head) : HttpResourceInfo{};
}

}  // namespace vd::engine::downloader
