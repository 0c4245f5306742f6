/*
 * Runs queued tasks on worker threads that come and go with demand. One mutex guards the queue,
 * the idle count, the stop flag and both thread lists; it is released while a task runs or a
 * thread is joined. A worker that times out moves its own thread object to the retired list, for a
 * later spawn or the shutdown to join.
 */
#include "platform/runtime.h"

#include <cstdio>
#include <exception>
#include <string>

namespace vd::platform {

Runtime::Runtime(std::chrono::milliseconds idle_keep, FailureHandler on_failure)
    : idle_keep_(idle_keep), on_failure_(std::move(on_failure)) {}

Runtime::~Runtime() { shutdown(); }

bool Runtime::spawn(Task task) {
  std::unique_lock lock(mutex_);
  join_retired(lock);
  // Tested after the joins above, since they release the lock and a shutdown may begin meanwhile.
  if (stopping_) {
    return false;
  }
  queue_.push_back(std::move(task));
  // A notified worker counts as idle until it wakes, so the queue length decides: with two idle, a
  // third waiting task gives 3 > 2 and starts a thread.
  if (queue_.size() > idle_) {
    // The worker finds its own list node through `self` when it retires; it cannot take the lock before the
    // assignment below has finished.
    auto self = threads_.emplace(threads_.end());
    *self = std::thread([this, self] {
      worker_loop();
      std::lock_guard retire(mutex_);
      // Once stopping, the node belongs to the list that shutdown() took and must stay there.
      if (!stopping_) {
        retired_.splice(retired_.end(), threads_, self);
      }
    });
  } else {
    work_ready_.notify_one();
  }
  return true;
}

void Runtime::worker_loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    const bool woken = work_ready_.wait_for(lock, idle_keep_, [this] { return !queue_.empty() || stopping_; });
    --idle_;
    // The queue is tested before the stop flag, so accepted tasks are drained during shutdown too.
    if (queue_.empty()) {
      if (stopping_ || !woken) {
        return;
      }
      continue;
    }
    Task task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    run_guarded(task);
    lock.lock();
  }
}

void Runtime::run_guarded(Task& task) const {
  std::string what;
  try {
    task();
    return;
  } catch (const std::exception& error) {
    what = error.what();
  } catch (...) {
    what = "unknown exception";
  }
  if (on_failure_) {
    on_failure_(what);
  } else {
    std::fprintf(stderr, "Background task failed: %s\n", what.c_str());
  }
}

void Runtime::join_retired(std::unique_lock<std::mutex>& lock) {
  if (retired_.empty()) {
    return;
  }
  std::list<std::thread> done;
  done.swap(retired_);
  lock.unlock();
  for (auto& thread : done) {
    thread.join();
  }
  lock.lock();
}

void Runtime::shutdown() {
  std::list<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    threads.swap(threads_);
    threads.splice(threads.end(), retired_);
  }
  work_ready_.notify_all();
  for (auto& thread : threads) {
    thread.join();
  }
}

std::size_t Runtime::thread_count() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

}  // namespace vd::platform
