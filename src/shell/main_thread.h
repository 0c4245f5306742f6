#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>

namespace vd::shell {

// Every GTK and WebKit call happens on the main thread. Other threads post work here; one that needs an answer
// waits on a future, and never while it holds an engine lock (the main thread blocks on engine work at start-up,
// on close and at exit, so that wait would deadlock).

// Marks the calling thread as the main thread; the shell calls it before the event loop starts.
void set_main_thread();
[[nodiscard]] bool on_main_thread();

// Whether the shell's main loop runs now; the shell sets it around its loop. Work posted while it does not run
// may never run, and work still queued when the loop ends never runs.
void set_main_loop_running(bool running);
[[nodiscard]] bool main_loop_running();

// Runs `work` on the main thread: at once when called there, else queued for the main loop (never on the calling
// thread, even while the main thread is busy outside the loop).
void run_on_main(std::move_only_function<void()> work);

// Runs `work` on the main thread and waits for its result.
template <class F>
std::invoke_result_t<F&> call_on_main(F work) {
  if (on_main_thread()) {
    return work();
  }
  std::packaged_task<std::invoke_result_t<F&>()> task(std::move(work));
  auto result = task.get_future();
  run_on_main([&task] { task(); });
  return result.get();
}

// Starts `work` on the main thread with the function through which it answers (at once, or later from a callback
// of the main loop) and waits for the answer at most `limit`. None when the answer does not come in time, when
// the main loop is not running (or stops meanwhile), or when the work, started on the main thread itself,
// answers only later. The answer function may outlive the wait; it then goes nowhere.
template <class T>
std::optional<T> await_on_main(std::chrono::milliseconds limit,
                               std::move_only_function<void(std::function<void(T)>)> work) {
  struct Waiting {
    std::mutex mutex;
    std::condition_variable answered;
    std::optional<T> answer;
  };
  auto waiting = std::make_shared<Waiting>();
  std::function<void(T)> answer = [waiting](T value) {
    std::lock_guard lock(waiting->mutex);
    waiting->answer = std::move(value);
    waiting->answered.notify_all();
  };
  if (on_main_thread()) {
    work(std::move(answer));
    std::lock_guard lock(waiting->mutex);
    return std::move(waiting->answer);
  }
  if (!main_loop_running()) {
    return std::nullopt;
  }
  run_on_main([work = std::move(work), answer = std::move(answer)]() mutable { work(std::move(answer)); });
  // The loop's end sets no flag under this lock, so the wait looks at it in short slices.
  constexpr auto kSlice = std::chrono::milliseconds(50);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::unique_lock lock(waiting->mutex);
  while (!waiting->answer) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline || !main_loop_running()) {
      return std::nullopt;
    }
    waiting->answered.wait_until(lock, std::min(deadline, now + kSlice));
  }
  return std::move(waiting->answer);
}

}  // namespace vd::shell
