#include "support/loopback_server.h"

#include <gtest/gtest.h>

namespace vd::test {

LoopbackServer::~LoopbackServer() { stop(); }

void LoopbackServer::start() {
  port_ = server_.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port_, 0) << "could not bind a loopback port";
  thread_ = std::thread([this] {
    server_.listen_after_bind();
    finished_ = true;
  });
}

void LoopbackServer::stop() {
  if (!thread_.joinable()) {
    return;
  }
  stopping_ = true;
  // The server ignores stop() until its accept loop runs; wait for that (or for the loop to have ended).
  while (!server_.is_running() && !finished_) {
    std::this_thread::yield();
  }
  server_.stop();
  thread_.join();
}

std::string LoopbackServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

}  // namespace vd::test
