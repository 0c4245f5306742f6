#pragma once

namespace vd::test {

// A TCP socket listening on 127.0.0.1 at an ephemeral port, for test servers that speak the wire themselves.
struct LoopbackListener {
  int fd = -1;
  int port = 0;
};

// Opens one (close-on-exec) with room for `backlog` waiting connections; throws std::runtime_error naming `who`
// when it cannot.
[[nodiscard]] LoopbackListener listen_on_loopback(int backlog, const char* who);

}  // namespace vd::test
