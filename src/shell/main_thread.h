#pragma once

#include <functional>
#include <future>
#include <type_traits>

namespace vd::shell {

// Every GTK and WebKit call happens on the main thread. Other threads post work here; one that needs an answer
// waits on a future, and never while it holds an engine lock (the main thread blocks on engine work at start-up,
// on close and at exit, so that wait would deadlock).

// Marks the calling thread as the main thread; the shell calls it before the event loop starts.
void set_main_thread();
[[nodiscard]] bool on_main_thread();

// Runs `work` on the main thread: at once when called there, else from the main loop.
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

}  // namespace vd::shell
