#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vd::test {

// A TCP server on 127.0.0.1 that answers each HTTP request with exactly the bytes its handler returns, on kept
// connections, for servers that break the protocol in ways no HTTP library lets a test server do (a body after a
// HEAD answer, bytes past the Content-Length).
class RawHttpServer {
 public:
  struct Request {
    std::string method;
    std::string path;
    std::string head;  // the request line and header lines, as received
    int connection = 0;  // 1 for the first connection accepted, 2 for the next, ...
  };
  // The bytes to send back, whole; an empty answer closes the connection.
  using Handler = std::function<std::string(const Request&)>;

  explicit RawHttpServer(Handler handler);
  RawHttpServer(const RawHttpServer&) = delete;
  RawHttpServer& operator=(const RawHttpServer&) = delete;
  // Closes every connection and joins the threads.
  ~RawHttpServer();

  // "http://127.0.0.1:<port>" followed by `path`.
  [[nodiscard]] std::string url(const std::string& path = "/") const;
  [[nodiscard]] int connections() const { return connections_.load(); }
  // Every request served so far, in arrival order.
  [[nodiscard]] std::vector<Request> requests() const;

 private:
  void accept_loop();
  void serve(int client, int connection);

  Handler handler_;
  int listen_fd_ = -1;
  int wake_fds_[2] = {-1, -1};
  int port_ = 0;
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  std::vector<Request> requests_;
  std::vector<std::thread> clients_;  // guarded by mutex_
  std::thread acceptor_;
};

}  // namespace vd::test
