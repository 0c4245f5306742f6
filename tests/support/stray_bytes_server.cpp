/*
 * Answers requests from a table of resources and holds back each one's stray bytes until the next
 * request on the same connection.
 */
#include "support/stray_bytes_server.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

namespace vd::test {

// server_ is declared last, so the mutex and both maps exist before the handler can be called.
StrayBytesServer::StrayBytesServer()
    : server_([this](const RawHttpServer::Request& request) { return answer(request); }) {}

void StrayBytesServer::add(const std::string& path, std::string body, std::string stray) {
  std::scoped_lock lock(mutex_);
  resources_[path] = {std::move(body), std::move(stray)};
}

std::size_t StrayBytesServer::count(std::string_view method, std::string_view path) const {
  const auto requests = server_.requests();
  return static_cast<std::size_t>(std::ranges::count_if(
      requests, [&](const RawHttpServer::Request& request) { return request.method == method && request.path == path; }));
}

std::string StrayBytesServer::answer(const RawHttpServer::Request& request) {
  std::scoped_lock lock(mutex_);
  // Taking the bytes also clears the debt, so they are sent once. With "xyz" owed, the next answer
  // starts "xyzHTTP/1.1", even if it is a 404.
  std::string bytes = std::exchange(pending_[request.connection], {});
  const auto found = resources_.find(request.path);
  if (found == resources_.end()) {
    return bytes + "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
  }
  const auto& [body, stray] = found->second;
  // HEAD announces the full body length too, though no body follows.
  bytes += fmt::format("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: {}\r\n\r\n",
                       body.size());
  if (request.method != "HEAD") {
    bytes += body;
  }
  pending_[request.connection] = stray;
  return bytes;
}

}  // namespace vd::test
