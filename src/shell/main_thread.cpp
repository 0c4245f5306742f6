#include "shell/main_thread.h"

#include <atomic>
#include <thread>

#include <glib.h>

namespace vd::shell {

namespace {

std::atomic<std::thread::id> main_thread_id{};
std::atomic<bool> loop_running{false};

gboolean run_posted(gpointer data) {
  (*static_cast<std::move_only_function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) { delete static_cast<std::move_only_function<void()>*>(data); }

}  // namespace

void set_main_thread() { main_thread_id = std::this_thread::get_id(); }

bool on_main_thread() { return main_thread_id.load() == std::this_thread::get_id(); }

void set_main_loop_running(bool running) { loop_running = running; }

bool main_loop_running() { return loop_running.load(); }

void run_on_main(std::move_only_function<void()> work) {
  if (on_main_thread()) {
    work();
    return;
  }
  auto* posted = new std::move_only_function<void()>(std::move(work));
  g_main_context_invoke_full(g_main_context_default(), G_PRIORITY_DEFAULT, run_posted, posted, free_posted);
}

}  // namespace vd::shell
