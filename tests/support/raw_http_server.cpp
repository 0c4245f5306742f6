/*
 * One thread accepts connections and starts a thread for each, which gathers bytes until a request
 * is whole, records it and sends back what the handler returns. All of them poll the read end of
 * one pipe beside their socket, and the destructor writes to that pipe to stop them. The mutex
 * guards the recorded requests and the list of client threads.
 */
#include "support/raw_http_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <stdexcept>

#include "support/loopback_listener.h"

namespace vd::test {

namespace {

// The value of the Content-Length line of a request head, 0 without one.
std::size_t content_length(std::string_view head) {
  // The leading line break ties the name to the start of a header line, so the same text inside a
  // value or path does not match.
  constexpr std::string_view kName = "\r\ncontent-length:";
  std::string lower(head);
  for (char& c : lower) {
    c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  const auto at = lower.find(kName);
  if (at == std::string::npos) {
    return 0;
  }
  auto value = std::string_view(lower).substr(at + kName.size());
  value.remove_prefix(std::min(value.find_first_not_of(' '), value.size()));
  std::size_t length = 0;
  std::from_chars(value.data(), value.data() + value.size(), length);
  return length;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // an error instead of a SIGPIPE that would end the test process.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) {
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

RawHttpServer::RawHttpServer(Handler handler) : handler_(std::move(handler)) {
  const auto listener = listen_on_loopback(64, "raw HTTP server");
  listen_fd_ = listener.fd;
  port_ = listener.port;
  if (::pipe2(wake_fds_, O_CLOEXEC) != 0) {
    ::close(listen_fd_);
    throw std::runtime_error("cannot start the raw HTTP server");
  }
  acceptor_ = std::thread([this] { accept_loop(); });
}

RawHttpServer::~RawHttpServer() {
  const char stop = 's';
  (void)::write(wake_fds_[1], &stop, 1);
  // Joined first, so no client thread can be added after the list is taken.
  acceptor_.join();
  std::vector<std::thread> clients;
  {
    std::scoped_lock lock(mutex_);
    // Taken out so the joins run without the mutex, which a client thread may need to record its
    // request.
    clients.swap(clients_);
  }
  for (auto& client : clients) {
    client.join();
  }
  ::close(listen_fd_);
  ::close(wake_fds_[0]);
  ::close(wake_fds_[1]);
}

std::string RawHttpServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<RawHttpServer::Request> RawHttpServer::requests() const {
  std::scoped_lock lock(mutex_);
  return requests_;
}

void RawHttpServer::accept_loop() {
  pollfd fds[2] = {{wake_fds_[0], POLLIN, 0}, {listen_fd_, POLLIN, 0}};
  while (::poll(fds, 2, -1) >= 0 && fds[0].revents == 0) {
    if ((fds[1].revents & POLLIN) == 0) {
      continue;
    }
    const int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      continue;
    }
    const int connection = ++connections_;
    std::scoped_lock lock(mutex_);
    clients_.emplace_back([this, client, connection] { serve(client, connection); });
  }
}

// Reads requests off one connection and answers each in turn until the client closes it or the server stops.
void RawHttpServer::serve(int client, int connection) {
  std::string buffer;
  pollfd fds[2] = {{wake_fds_[0], POLLIN, 0}, {client, POLLIN, 0}};
  while (true) {
    const auto end_of_head = buffer.find("\r\n\r\n");
    const std::string head = end_of_head == std::string::npos ? std::string() : buffer.substr(0, end_of_head + 2);
    // The 2 is the blank line: "GET / HTTP/1.1" has a head of 16 bytes with its line break, so 18
    // in all without a body.
    const std::size_t whole = head.size() + 2 + content_length(head);
    if (!head.empty() && buffer.size() >= whole) {
      buffer.erase(0, whole);
      Request request;
      request.head = head;
      request.method = head.substr(0, head.find(' '));
      const auto path_start = head.find(' ') + 1;
      request.path = head.substr(path_start, head.find(' ', path_start) - path_start);
      request.connection = connection;
      {
        std::scoped_lock lock(mutex_);
        requests_.push_back(request);
      }
      // Runs without the lock on the connection's own thread, so a handler can be called from
      // several threads at once.
      const std::string answer = handler_(request);
      if (answer.empty() || !write_all(client, answer)) {
        break;
      }
      // Looks at the buffer again before reading, since it may already hold the next request.
      continue;
    }
    if (::poll(fds, 2, -1) < 0 || fds[0].revents != 0) {
      break;
    }
    char piece[4096];
    const ssize_t count = ::read(client, piece, sizeof(piece));
    if (count <= 0) {
      break;
    }
    buffer.append(piece, static_cast<std::size_t>(count));
  }
  ::close(client);
}

}  // namespace vd::test
