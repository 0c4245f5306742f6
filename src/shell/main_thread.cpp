#include "shell/main_thread.h"

#include <atomic>
#include <cstdint>
#include <thread>

#include <glib.h>

namespace vd::shell {

namespace {

std::atomic<std::thread::id> main_thread_id{};
std::atomic<bool> loop_running{false};
// Counts the ends of the main loop. Work posted before an end that has passed is dropped unrun: the objects it
// points at may be gone (a test runs several shells one after another on one context).
std::atomic<std::uint64_t> loop_ends{0};

struct Posted {
  std::uint64_t loop_ends_then;
  std::move_only_function<void()> work;
};

gboolean run_posted(gpointer data) {
  auto& posted = *static_cast<Posted*>(data);
  if (posted.loop_ends_then == loop_ends.load()) {
    posted.work();
  }
  return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) { delete static_cast<Posted*>(data); }

}  // namespace

void set_main_thread() { main_thread_id = std::this_thread::get_id(); }

bool on_main_thread() { return main_thread_id.load() == std::this_thread::get_id(); }

void set_main_loop_running(bool running) {
  loop_running = running;
  if (!running) {
    ++loop_ends;
  }
}

bool main_loop_running() { return loop_running.load(); }

void run_on_main(std::move_only_function<void()> work) {
  if (on_main_thread()) {
    work();
    return;
  }
  // Always queued: g_main_context_invoke would run the work on this thread whenever it can acquire the
  // context, which it can while the main thread is busy outside the loop (a close's shutdown, a test's setup).
  auto* posted = new Posted{loop_ends.load(), std::move(work)};
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_posted, posted, free_posted);
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

}  // namespace vd::shell
