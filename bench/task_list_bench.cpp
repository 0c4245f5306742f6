// Times the native side of a long task list: get_tasks' answer and the time it holds the list lock, the file's
// JSON, and a save of tasks.json with the time it holds the list lock, for a list of N tasks shaped like real ones.
//
//   task_list_bench [TASKS] [RUNS]        (defaults 10000 and 5; goal: a save and a listing within 100 ms)
//
// It works in a temporary portable folder of its own; the tasks' files do not exist, so nothing is probed.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/task_manager/task_manager.h"
#include "longest_lock_wait.h"
#include "sample_tasks.h"
#include "platform/folders.h"
#include "records/json/json.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Figures {
  std::vector<double> values;
  void add(double value) { values.push_back(value); }
  [[nodiscard]] double median() {
    std::ranges::sort(values);
    return values.empty() ? 0 : values[values.size() / 2];
  }
};

}  // namespace

int main(int argc, char** argv) {
  const std::size_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 10000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  std::string pattern = (fs::temp_directory_path() / "vd-task-list-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path exe = pattern;
  vd::platform::override_exe_dir_for_testing(exe);

  using vd::engine::task_manager::SharedConfig;
  using vd::engine::task_manager::TaskManager;
  auto config = std::make_shared<SharedConfig>(vd::app::AppConfig{});
  TaskManager manager(config, 4);
  *manager.tasks->lock() = vd::bench::sample_tasks(count, exe / "downloads");

  Figures answer, answer_lock, pretty, save, save_lock;
  std::size_t file_bytes = 0;
  for (int run = 0; run < runs; ++run) {
    vd::bench::LongestLockWait listing_waiter(*manager.tasks, std::chrono::microseconds(200));
    auto start = Clock::now();
    const auto text = manager.listing().list_json();
    answer.add(ms_since(start));
    answer_lock.add(listing_waiter.stop() * 1000);
    start = Clock::now();
    const auto file_text = vd::records::json::to_pretty(*manager.tasks->lock());
    pretty.add(ms_since(start));

    // Another caller asking for the list lock meanwhile measures how long the save held it.
    vd::bench::LongestLockWait waiter(*manager.tasks, std::chrono::microseconds(200));
    start = Clock::now();
    const auto saved = manager.save_tasks();
    save.add(ms_since(start));
    save_lock.add(waiter.stop() * 1000);
    if (!saved) {
      std::fprintf(stderr, "save failed: %s\n", saved.error().display().c_str());
      return 1;
    }
    file_bytes = fs::file_size(exe / "tasks.json");
  }

  std::printf("%zu tasks, median of %d runs (tasks.json %zu bytes)\n", count, runs, file_bytes);
  std::printf("get_tasks answer %.1f ms, list lock held up to %.1f ms; the file's JSON %.1f ms\n", answer.median(),
              answer_lock.median(), pretty.median());
  std::printf("save %.1f ms (goal 100 ms), list lock held up to %.1f ms\n", save.median(), save_lock.median());
  fs::remove_all(exe);
  return 0;
}
