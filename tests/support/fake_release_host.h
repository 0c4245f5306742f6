#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "support/loopback_server.h"

namespace vd::test {

// A loopback release host: GET of a path in `files` answers its bytes, any other path 404. The mirror prefixes
// url("/m1/") and url("/m2/") followed by a whole URL of this host answer like that URL. Add files before start().
class FakeReleaseHost {
 public:
  FakeReleaseHost();

  void add(const std::string& path, std::string body) { files_[path] = std::move(body); }
  void start() { server_.start(); }

  [[nodiscard]] std::string url(std::string_view path) const { return server_.url(path); }
  // The request paths served so far, in order.
  [[nodiscard]] std::vector<std::string> hits() const;

 private:
  LoopbackServer server_;
  std::map<std::string, std::string> files_;
  mutable std::mutex mutex_;
  std::vector<std::string> hits_;
};

// `size` pseudo-random bytes that differ with `seed` (they do not compress).
[[nodiscard]] std::string release_body(std::size_t size, char seed);

}  // namespace vd::test
