#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "support/raw_http_server.h"

namespace vd::test {

// A loopback HTTP server that misbehaves as some real ones do: after its answer to a path it leaves stray bytes
// on the connection (a body sent with a HEAD answer, bytes past the Content-Length). They reach the client ahead
// of the next answer on that connection, as a late packet would. Unknown paths answer 404.
class StrayBytesServer {
 public:
  StrayBytesServer();

  // GET of `path` answers `body`, HEAD its head alone; either answer is followed by `stray`.
  void add(const std::string& path, std::string body, std::string stray);

  [[nodiscard]] std::string url(const std::string& path) const { return server_.url(path); }
  [[nodiscard]] int connections() const { return server_.connections(); }
  // Requests of `method` for `path` served so far.
  [[nodiscard]] std::size_t count(std::string_view method, std::string_view path) const;

 private:
  struct Resource {
    std::string body;
    std::string stray;
  };
  std::string answer(const RawHttpServer::Request& request);

  std::mutex mutex_;
  std::map<std::string, Resource> resources_;
  std::map<int, std::string> pending_;  // the stray bytes each connection owes its next answer
  RawHttpServer server_;
};

}  // namespace vd::test
