#include "platform/process.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>

#include "platform/process_internal.h"

namespace vd::platform {

using process_internal::close_fd;
using process_internal::kCancelPollSlice;
using process_internal::kReadChunk;
using process_internal::poll_readable;

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

// ---- OutputPipe

OutputPipe::OutputPipe(int fd) : fd_(fd) {}

OutputPipe::OutputPipe(OutputPipe&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), buffer_(std::move(other.buffer_)), ended_(other.ended_) {}

OutputPipe& OutputPipe::operator=(OutputPipe&& other) noexcept {
  if (this != &other) {
    close_fd(fd_);
    fd_ = std::exchange(other.fd_, -1);
    buffer_ = std::move(other.buffer_);
    ended_ = other.ended_;
  }
  return *this;
}

OutputPipe::~OutputPipe() { close_fd(fd_); }

bool OutputPipe::take_buffered_line(std::string& line) {
  const auto newline = buffer_.find('\n');
  if (newline == std::string::npos) {
    return false;
  }
  auto length = newline;
  if (length > 0 && buffer_[length - 1] == '\r') {
    --length;
  }
  line.assign(buffer_, 0, length);
  buffer_.erase(0, newline + 1);
  return true;
}

void OutputPipe::fill() {
  std::array<char, kReadChunk> chunk{};
  while (true) {
    const auto count = ::read(fd_, chunk.data(), chunk.size());
    if (count > 0) {
      buffer_.append(chunk.data(), static_cast<std::size_t>(count));
      return;
    }
    if (count < 0 && errno == EINTR) {
      continue;
    }
    ended_ = true;
    return;
  }
}

ReadStatus OutputPipe::read_line(std::string& line, const CancelToken& cancel,
                                 std::optional<std::chrono::milliseconds> timeout) {
  const auto deadline = timeout ? std::optional(Clock::now() + *timeout) : std::nullopt;
  while (true) {
    if (take_buffered_line(line)) {
      return ReadStatus::Line;
    }
    if (ended_ || fd_ < 0) {
      if (buffer_.empty()) {
        return ReadStatus::End;
      }
      line = std::move(buffer_);
      buffer_.clear();
      return ReadStatus::Line;
    }
    if (cancel.is_cancelled()) {
      return ReadStatus::Cancelled;
    }
    auto slice = kCancelPollSlice;
    if (deadline) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
      if (left <= std::chrono::milliseconds::zero()) {
        return ReadStatus::TimedOut;
      }
      slice = std::min(slice, left);
    }
    if (poll_readable(fd_, slice)) {
      fill();
    }
  }
}

std::optional<OutputPipe> Child::take_stdout() { return std::exchange(stdout_, std::nullopt); }

std::optional<OutputPipe> Child::take_stderr() { return std::exchange(stderr_, std::nullopt); }

// ---- Capture

namespace {

struct Drain {
  std::optional<OutputPipe>& pipe;
  std::string& sink;

  bool open() const { return pipe && pipe->fd() >= 0; }
  // Reads one chunk; closes the pipe at its end.
  void read_chunk() {
    std::array<char, kReadChunk> chunk{};
    while (true) {
      const auto count = ::read(pipe->fd(), chunk.data(), chunk.size());
      if (count > 0) {
        sink.append(chunk.data(), static_cast<std::size_t>(count));
        return;
      }
      if (count < 0 && errno == EINTR) {
        continue;
      }
      pipe.reset();
      return;
    }
  }
};

// One poll over the open pipes and the pidfd (which wakes it at the exit); reads what is ready.
void drain_once(std::array<Drain, 2>& drains, int pidfd, std::chrono::milliseconds timeout) {
  std::array<pollfd, 3> entries{};
  std::array<Drain*, 3> owners{};
  nfds_t count = 0;
  for (auto& drain : drains) {
    if (drain.open()) {
      owners[count] = &drain;
      entries[count++] = {drain.pipe->fd(), POLLIN, 0};
    }
  }
  const nfds_t pipe_count = count;
  entries[count++] = {pidfd, POLLIN, 0};
  if (::poll(entries.data(), count, static_cast<int>(timeout.count())) <= 0) {
    return;
  }
  for (nfds_t i = 0; i < pipe_count; ++i) {
    if (entries[i].revents != 0) {
      owners[i]->read_chunk();
    }
  }
}

// After the exit: takes what is already in the pipes, without waiting for descendants that still hold them.
void drain_ready(std::array<Drain, 2>& drains) {
  for (auto& drain : drains) {
    while (drain.open() && poll_readable(drain.pipe->fd(), std::chrono::milliseconds::zero())) {
      drain.read_chunk();
    }
  }
}

}  // namespace

CapturedOutput capture(Child& child, const CancelToken& cancel) {
  CapturedOutput result;
  auto out = child.take_stdout();
  auto err = child.take_stderr();
  if (out) result.out = std::exchange(out->buffer_, {});
  if (err) result.err = std::exchange(err->buffer_, {});
  std::array<Drain, 2> drains{Drain{out, result.out}, Drain{err, result.err}};

  while (!child.try_wait() && !cancel.is_cancelled() && (drains[0].open() || drains[1].open())) {
    drain_once(drains, child.pidfd_, kCancelPollSlice);
  }
  result.status = child.wait(cancel);
  drain_ready(drains);
  return result;
}

std::expected<CapturedOutput, std::error_code> run_and_capture(const Command& command, const CancelToken& cancel) {
  auto child = Child::spawn(command);
  if (!child) {
    return std::unexpected(child.error());
  }
  return capture(*child, cancel);
}

}  // namespace vd::platform
