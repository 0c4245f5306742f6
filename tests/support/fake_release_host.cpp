/*
 * Serves in-memory files over loopback HTTP and records each request path under a mutex. The
 * handler reads the file map without that lock, which is why the map must be filled before the
 * server starts.
 */
#include "support/fake_release_host.h"

#include <cstdint>

namespace vd::test {

FakeReleaseHost::FakeReleaseHost() {
  server_.routes().Get(R"(/(m1/|m2/)?(.*))", [this](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(mutex_);
      hits_.push_back(req.path);
    }
    std::string path = req.matches[2];
    if (const auto wrapped = path.find("127.0.0.1"); wrapped != std::string::npos) {
      const auto slash = path.find('/', wrapped);
      path = slash == std::string::npos ? "/" : path.substr(slash);
    } else {
      path = "/" + path;
    }
    if (const auto found = files_.find(path); found != files_.end()) {
      res.set_content(found->second, "application/octet-stream");
    } else {
      res.status = 404;
    }
  });
}

std::vector<std::string> FakeReleaseHost::hits() const {
  std::lock_guard lock(mutex_);
  return hits_;
}

std::string release_body(std::size_t size, char seed) {
  // Pseudo-random bytes, so archives of them stay as large as the bytes themselves.
  std::string body(size, '\0');
  std::uint32_t state = 2'166'136'261u ^ static_cast<unsigned char>(seed);
  for (char& byte : body) {
    state = state * 1'664'525u + 1'013'904'223u;
    // Takes the top byte, because the low bits of such a generator repeat after short periods.
    byte = static_cast<char>(state >> 24);
  }
  return body;
}

}  // namespace vd::test
