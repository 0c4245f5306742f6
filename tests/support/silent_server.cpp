/*
 * Accepts loopback connections on a background thread and reads from them without replying. That
 * thread polls a wake pipe, the listening socket and the clients together, and publishes what it
 * sees under mutex_. The waiting methods sleep on changed_ until a flag is set, and the destructor
 * uses the pipe to end the loop.
 */
#include "support/silent_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <vector>

#include "support/loopback_listener.h"

namespace vd::test {

SilentServer::SilentServer() {
  const auto listener = listen_on_loopback(8, "silent server");
  listen_fd_ = listener.fd;
  port_ = listener.port;
  // The destructor does not run when the constructor throws, so the listening socket is closed by
  // hand on failure.
  if (::pipe2(wake_fds_, O_CLOEXEC) != 0) {
    ::close(listen_fd_);
    throw std::runtime_error("cannot start the silent server");
  }
  // Started last, since serve() reads both descriptors as soon as it runs.
  thread_ = std::thread([this] { serve(); });
}

SilentServer::~SilentServer() {
  const char stop = 's';
  (void)::write(wake_fds_[1], &stop, 1);
  // Joined before the descriptors are closed, so that serve() cannot poll a closed or reused
  // number.
  thread_.join();
  ::close(listen_fd_);
  ::close(wake_fds_[0]);
  ::close(wake_fds_[1]);
}

std::string SilentServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

// The flag is never reset, so this returns at once if a client has connected at any earlier time.
bool SilentServer::wait_connected(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [this] { return connected_; });
}

bool SilentServer::wait_client_closed(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [this] { return client_closed_; });
}

std::string SilentServer::received() {
  std::lock_guard lock(mutex_);
  return received_;
}

void SilentServer::serve() {
  std::vector<pollfd> fds{{wake_fds_[0], POLLIN, 0}, {listen_fd_, POLLIN, 0}};
  while (true) {
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      break;
    }
    if (fds[0].revents != 0) {
      break;
    }
    if (fds[1].revents & POLLIN) {
      const int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client >= 0) {
        fds.push_back({client, POLLIN, 0});
        std::lock_guard lock(mutex_);
        connected_ = true;
        changed_.notify_all();
      }
    }
    for (std::size_t i = 2; i < fds.size(); ++i) {
      if (fds[i].revents == 0) {
        continue;
      }
      char buffer[4096];
      // Zero means the client closed its end and a negative count means the read failed; both end
      // the connection here.
      const ssize_t count = ::read(fds[i].fd, buffer, sizeof(buffer));
      if (count > 0) {
        std::lock_guard lock(mutex_);
        received_.append(buffer, static_cast<std::size_t>(count));
      } else {
        ::close(fds[i].fd);
        fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(i));
        // The next entry has moved into this slot. Clients start at index 2, so i drops to 1 at
        // the lowest.
        --i;
        std::lock_guard lock(mutex_);
        client_closed_ = true;
        changed_.notify_all();
      }
    }
  }
  for (std::size_t i = 2; i < fds.size(); ++i) {
    ::close(fds[i].fd);
  }
}

}  // namespace vd::test
