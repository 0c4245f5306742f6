#include "support/loopback_server.h"

#include <gtest/gtest.h>

namespace vd::test {

namespace {

// The server hands each accepted connection to its queue once.
class CountingPool : public httplib::ThreadPool {
 public:
  CountingPool(std::atomic<int>& count, std::size_t threads) : httplib::ThreadPool(threads), count_(count) {}
  void enqueue(std::function<void()> job) override {
    ++count_;
    httplib::ThreadPool::enqueue(std::move(job));
  }

 private:
  std::atomic<int>& count_;
};

// Enough threads for every connection that a test's clients keep open at once, on any machine.
constexpr std::size_t kServerThreads = 32;
// A connection serves this many requests before the server closes it: more than any test sends on one.
constexpr std::size_t kRequestsPerConnection = 10000;

}  // namespace

LoopbackServer::LoopbackServer() {
  server_.new_task_queue = [this] { return new CountingPool(connections_, kServerThreads); };
  server_.set_keep_alive_max_count(kRequestsPerConnection);
}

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
