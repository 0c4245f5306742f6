#pragma once

#include <cstdint>
#include <string>

#include "engine/downloader/download_request.h"
#include "engine/downloader/http_download_client.h"
#include "net/http_client.h"
#include "platform/cancel_token.h"

namespace vd::engine::downloader {

// What a HEAD answer says of the resource.
struct HttpResourceInfo {
  std::uint64_t size = 0;  // 0 = unknown
  bool ranges = false;     // `accept-ranges` contains "bytes"
  std::string validator;   // see resource_validator
  std::string content_type;

  bool operator==(const HttpResourceInfo&) const = default;
};

// Reads a HEAD answer. Only a 2xx answer describes the resource: an error page's length (signed-URL CDNs
// answer HEAD with 403) says nothing of the file.
[[nodiscard]] HttpResourceInfo read_probe_answer(const net::ResponseHead& head);

// Sends HEAD with the request's headers under the probe time limit. Any failure gives an empty answer and is
// not reported: the download goes on without a known size.
[[nodiscard]] HttpResourceInfo probe_http_resource(const net::HttpClient& client,
                                                   const DirectDownloadRequest& request,
                                                   const platform::CancelToken& token,
                                                   const HttpTransferLimits& limits);

}  // namespace vd::engine::downloader
