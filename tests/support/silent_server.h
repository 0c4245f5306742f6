#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace vd::test {

// A TCP server on 127.0.0.1 that accepts connections, reads what the client sends and never answers. It notes
// when a client closes its connection, so a test can show that a timed-out transfer really let go of it.
class SilentServer {
 public:
  SilentServer();
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;
  // Closes the listening socket and every accepted connection, and joins the thread.
  ~SilentServer();

  [[nodiscard]] int port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by `path`.
  [[nodiscard]] std::string url(const std::string& path = "/") const;

  // Waits up to `limit` for a client to connect; true when one did.
  bool wait_connected(std::chrono::milliseconds limit);
  // Waits up to `limit` until a connected client has closed its end; true when it did.
  bool wait_client_closed(std::chrono::milliseconds limit);
  // Everything the clients sent so far, in arrival order.
  [[nodiscard]] std::string received();

 private:
  void serve();

  int listen_fd_ = -1;
  int wake_fds_[2] = {-1, -1};
  int port_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool connected_ = false;
  bool client_closed_ = false;
  std::string received_;
  std::thread thread_;
};

}  // namespace vd::test
