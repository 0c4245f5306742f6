/*
 * Reads a child's output in two ways: line by line through a buffer, or both streams whole through
 * capture. read_line hands out what is buffered before it looks at the end of the stream, the
 * token and the deadline, then polls in short slices and refills the buffer. capture takes the
 * pipes out of the child, reads them together while it runs, waits for its exit and then collects
 * what is left in them.
 */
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

// The offsets are reset together with the descriptor, so the source no longer points into a buffer
// it gave away and closes nothing when destroyed.
OutputPipe::OutputPipe(OutputPipe&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      buffer_(std::move(other.buffer_)),
      start_(std::exchange(other.start_, 0)),
      scanned_(std::exchange(other.scanned_, 0)),
      dropping_(other.dropping_),
      ended_(other.ended_) {}

OutputPipe& OutputPipe::operator=(OutputPipe&& other) noexcept {
  if (this != &other) {
    close_fd(fd_);
    fd_ = std::exchange(other.fd_, -1);
    buffer_ = std::move(other.buffer_);
    start_ = std::exchange(other.start_, 0);
    scanned_ = std::exchange(other.scanned_, 0);
    dropping_ = other.dropping_;
    ended_ = other.ended_;
  }
  return *this;
}

OutputPipe::~OutputPipe() { close_fd(fd_); }

std::optional<ReadStatus> OutputPipe::take_buffered_line(std::string& line) {
  // scanned_ counts from start_. With "ab" already searched and "c\n" just appended, the search
  // resumes at index 2 and finds the newline at 3.
  const auto newline = buffer_.find('\n', start_ + scanned_);
  if (newline == std::string::npos) {
    scanned_ = buffer_.size() - start_;
    return std::nullopt;
  }
  auto end = newline;
  // The check against start_ keeps an empty line from looking at a byte before its own start.
  if (end > start_ && buffer_[end - 1] == '\r') {
    --end;
  }
  // A line whose end came in the same read that took it past the limit.
  const bool overlong = end - start_ > kOutputLineLimit;
  if (!overlong) {
    line.assign(buffer_, start_, end - start_);
  }
  start_ = newline + 1;
  scanned_ = 0;
  return overlong ? ReadStatus::Overlong : ReadStatus::Line;
}

bool OutputPipe::skip_dropped_line() {
  const auto newline = buffer_.find('\n', start_);
  if (newline == std::string::npos) {
    // scanned_ needs no reset here: it became 0 when dropping began, and no search for a line runs
    // until the dropped one has ended.
    buffer_.clear();
    start_ = 0;
    return false;
  }
  start_ = newline + 1;
  scanned_ = 0;
  dropping_ = false;
  return true;
}

std::string OutputPipe::take_unread() {
  buffer_.erase(0, start_);
  start_ = 0;
  scanned_ = 0;
  return std::exchange(buffer_, {});
}

void OutputPipe::fill() {
  // What was handed out goes first, so the buffer holds one unfinished line and one read at most.
  buffer_.erase(0, start_);
  start_ = 0;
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
  // Fixed once, so partial reads and repeated slices do not extend the timeout.
  const auto deadline = timeout ? std::optional(Clock::now() + *timeout) : std::nullopt;
  while (true) {
    if (!dropping_ || skip_dropped_line()) {
      if (const auto taken = take_buffered_line(line)) {
        return *taken;
      }
    }
    // No newline was found above, so all unread bytes belong to one unfinished line. Exactly
    // kOutputLineLimit bytes are still kept; one more drops them.
    if (!dropping_ && buffer_.size() - start_ > kOutputLineLimit) {
      buffer_.clear();
      start_ = 0;
      scanned_ = 0;
      dropping_ = true;
      return ReadStatus::Overlong;
    }
    if (ended_ || fd_ < 0) {
      // The tail of a dropped line is not handed out. Any other leftover is returned once as a
      // line, with a final "\r" kept, and the next call returns End.
      if (dropping_ || start_ == buffer_.size()) {
        return ReadStatus::End;
      }
      line = take_unread();
      return ReadStatus::Line;
    }
    // Reached only when no complete line is buffered, so lines already received are still
    // delivered after a cancel.
    if (cancel.is_cancelled()) {
      return ReadStatus::Cancelled;
    }
    auto slice = kCancelPollSlice;
    if (deadline) {
      // Rounded up, so 0.4 ms left polls for 1 ms instead of counting as timed out too early.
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

// exchange leaves the member empty; a plain move would leave it holding a pipe without a
// descriptor.
std::optional<OutputPipe> Child::take_stdout() { return std::exchange(stdout_, std::nullopt); }

std::optional<OutputPipe> Child::take_stderr() { return std::exchange(stderr_, std::nullopt); }

// ---- Capture

namespace {

// Refers to the caller's pipe and string, so resetting the pipe here closes the caller's.
struct Drain {
  std::optional<OutputPipe>& pipe;
  std::string& sink;
  std::size_t limit;
  bool over_limit = false;

  bool open() const { return pipe && pipe->fd() >= 0 && !over_limit; }
  // Reads one chunk; closes the pipe at its end. A chunk that would pass the limit is cut there.
  void read_chunk() {
    std::array<char, kReadChunk> chunk{};
    while (true) {
      const auto count = ::read(pipe->fd(), chunk.data(), chunk.size());
      if (count > 0) {
        // The inner min prevents wraparound when the sink starts out above the limit. With limit
        // 10000 and 8192 bytes held, a chunk of 8192 has room for 1808 and sets over_limit; a
        // chunk that fits exactly does not.
        const auto room = limit - std::min(limit, sink.size());
        const auto kept = std::min(room, static_cast<std::size_t>(count));
        sink.append(chunk.data(), kept);
        over_limit = kept < static_cast<std::size_t>(count);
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
      // Closed drains get no entry, so positions shift: with only stderr open, it is entry 0.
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
    // A hangup counts too: the read then finds the end and closes the pipe, which would otherwise
    // wake each later poll at once.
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

CapturedOutput capture(Child& child, const CancelToken& cancel, std::size_t limit) {
  CapturedOutput result;
  auto out = child.take_stdout();
  auto err = child.take_stderr();
  // Bytes buffered by earlier read_line calls come before anything still in the pipe, so they go
  // first.
  if (out) result.out = out->take_unread();
  if (err) result.err = err->take_unread();
  std::array<Drain, 2> drains{Drain{out, result.out, limit}, Drain{err, result.err, limit}};
  const auto over_limit = [&] { return drains[0].over_limit || drains[1].over_limit; };

  while (!child.try_wait() && !cancel.is_cancelled() && !over_limit() && (drains[0].open() || drains[1].open())) {
    drain_once(drains, child.pidfd_, kCancelPollSlice);
  }
  if (over_limit()) {
    // Reading has stopped, so a child blocked on a full pipe might never exit by itself; it must
    // be killed before the wait.
    child.kill_tree();
  }
  result.status = child.wait(cancel);
  drain_ready(drains);
  // Evaluated after the last drain, which can itself pass the limit.
  result.over_limit = over_limit();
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
