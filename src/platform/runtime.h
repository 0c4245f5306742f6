#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <list>
#include <string_view>
#include <mutex>
#include <thread>
#include <type_traits>

namespace vd::platform {

// The pool that command tasks run on. It is elastic: a submitted task gets a thread at once, an idle one when
// there is one and a new one otherwise, so a task that waits on a lock never keeps the others from running.
// Threads that stay idle for `idle_keep` retire.
//
// Shutdown contract (the destructor, or shutdown() earlier):
// - new work is refused from the moment shutdown begins: spawn() returns false and drops the task;
// - every task accepted before that runs to its end; the runtime cancels nothing, so a task must finish on its own
//   (it waits on its own CancelToken, never on the thread that shuts the runtime down). In the application the
//   process's exit (process_exit.h) trips every token first, so the tasks end soon;
// - every thread is joined before shutdown() returns.
// Tasks may spawn further tasks while the runtime runs. A task that throws is ended there: the exception's text
// goes to the failure handler (standard error without one) and the thread goes on with the next task.
class Runtime {
 public:
  using Task = std::move_only_function<void()>;
  using FailureHandler = std::function<void(std::string_view what)>;

  explicit Runtime(std::chrono::milliseconds idle_keep = std::chrono::seconds(30), FailureHandler on_failure = {});
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Starts `task` on a pool thread. False (and the task dropped) once shutdown has begun.
  bool spawn(Task task);

  // Runs `work` on the pool and waits for its result on the calling thread. After shutdown has begun it runs
  // on the calling thread instead. The caller must hold no lock that `work` needs.
  template <class F>
  std::invoke_result_t<F&> block_on(F work) {
    std::packaged_task<std::invoke_result_t<F&>()> task(std::move(work));
    auto result = task.get_future();
    if (!spawn([&task] { task(); })) {
      task();
    }
    return result.get();
  }

  void shutdown();

  // Threads alive now, busy or idle (for tests of the pool's growth and retirement).
  [[nodiscard]] std::size_t thread_count() const;

 private:
  void worker_loop();
  void join_retired(std::unique_lock<std::mutex>& lock);
  void run_guarded(Task& task) const;

  const std::chrono::milliseconds idle_keep_;
  const FailureHandler on_failure_;
  mutable std::mutex mutex_;
  std::condition_variable work_ready_;
  std::deque<Task> queue_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
  std::list<std::thread> threads_;
  std::list<std::thread> retired_;
};

}  // namespace vd::platform
