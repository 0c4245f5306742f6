#pragma once

#include <cstddef>
#include <memory>
#include <utility>

#include <curl/curl.h>

namespace vd::net {

// The transfer handles of one piece of work (one download, one analysis), kept between its requests together
// with their open connections, so the next request to the same host skips the connect and the TLS handshake.
// curl does not support one connection cache used by concurrent threads, so each connection stays with the
// handle that opened it and a handle serves one transfer at a time; the handles share their DNS answers and TLS
// sessions. A handle reused by another profile still gets no foreign connection: curl matches each connection
// by its host, proxy and TLS settings.
//
// Copies share one pool. Its connections close when the last copy and the last lease are gone; at most
// kKeptHandles idle handles are kept, the rest are closed as their transfers end.
class ConnectionPool {
  struct State;

 public:
  // As many as the most transfers one piece of work runs at once (the HLS segment workers).
  static constexpr std::size_t kKeptHandles = 8;

  ConnectionPool();

  // One handle for one transfer on the calling thread. It goes back to the pool when the lease ends, its
  // options cleared, so no pointer into the finished transfer stays set in it.
  class Lease {
   public:
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease();

    // Null when curl could not make a handle.
    [[nodiscard]] CURL* get() const { return handle_; }

   private:
    friend class ConnectionPool;
    Lease(std::shared_ptr<State> pool, CURL* handle) : pool_(std::move(pool)), handle_(handle) {}

    std::shared_ptr<State> pool_;
    CURL* handle_;
  };

  [[nodiscard]] Lease lease() const;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace vd::net
