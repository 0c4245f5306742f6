#pragma once

#include <atomic>
#include <string>
#include <string_view>
#include <thread>

#include <httplib.h>

namespace vd::test {

// A cpp-httplib server on 127.0.0.1 with an ephemeral port, for tests. Add routes through `routes()` before
// `start()`; the destructor stops it and joins its threads, so a handler that stalls must watch `stopping()`.
class LoopbackServer {
 public:
  LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;
  ~LoopbackServer();

  [[nodiscard]] httplib::Server& routes() { return server_; }

  // Binds and starts serving; connections are accepted from the moment this returns.
  void start();
  void stop();

  [[nodiscard]] int port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by `path`.
  [[nodiscard]] std::string url(std::string_view path = "/") const;
  [[nodiscard]] bool stopping() const { return stopping_.load(); }
  // Connections accepted so far. A connection serves any number of requests, so the count shows how many
  // connections a client opened.
  [[nodiscard]] int connections() const { return connections_.load(); }

 private:
  httplib::Server server_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> finished_{false};
  std::atomic<int> connections_{0};
  int port_ = 0;
};

}  // namespace vd::test
