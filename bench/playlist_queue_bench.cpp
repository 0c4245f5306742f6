// Adds one long playlist through the add_playlist_download command, as the page does, and reports how long the
// command took, how long the task manager's lock was held, how often tasks.json was written and how many
// threads the process had while every task waited for a download permit.
//
//   playlist_queue_bench [ENTRIES]        (default 10000; goal: the command answers within a second)
//
// It works in a temporary portable folder of its own, with a yt-dlp stand-in that prints the listing. The
// download permits are held by the benchmark, so no download starts.
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "commands/download_commands.h"
#include "engine/task_manager/task_manager.h"
#include "longest_lock_wait.h"
#include "platform/folders.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

class NoEvents : public vd::engine::EventSink {
 public:
  void emit(std::string_view /*event*/, std::string /*payload*/) override {}
};

void write_fake_ytdlp(const fs::path& exe, std::size_t entries) {
  const fs::path listing = exe / "listing.json";
  {
    std::ofstream out(listing);
    out << R"({"title":"Long","entries":[)";
    for (std::size_t index = 0; index < entries; ++index) {
      out << (index == 0 ? "" : ",") << R"({"id":")" << index << R"(","url":"https://127.0.0.1:9/v/)" << index
          << R"("})";
    }
    out << "]}";
  }
  const fs::path program = exe / "3rd" / "yt-dlp" / "yt-dlp";
  fs::create_directories(program.parent_path());
  std::ofstream(program) << "#!/bin/sh\ncase \"$1\" in --version) echo 2025.01.01; exit 0;; --help) echo "
                            "--js-runtimes; exit 0;; esac\ncat '"
                         << listing.string() << "'\n";
  fs::permissions(program, fs::perms::owner_all);
}

std::size_t thread_count() {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator()));
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t entries = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 10000;
  std::string pattern = (fs::temp_directory_path() / "vd-playlist-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path exe = pattern;
  vd::platform::override_exe_dir_for_testing(exe);
  write_fake_ytdlp(exe, entries);

  using vd::engine::task_manager::SharedConfig;
  using vd::engine::task_manager::TaskManager;
  vd::app::AppConfig settings;
  settings.download_dir = exe / "downloads";
  vd::commands::States states;
  states.config = std::make_shared<SharedConfig>(settings);
  states.task_manager = std::make_shared<vd::platform::Guarded<TaskManager>>(std::in_place, states.config, 4);
  states.app = std::make_shared<NoEvents>();

  const vd::platform::FifoSemaphore semaphore = states.task_manager->lock()->semaphore;
  auto held = semaphore.try_acquire();
  auto held_more = semaphore.try_acquire();
  auto held_most = semaphore.try_acquire();
  auto held_all = semaphore.try_acquire();

  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ::inotify_add_watch(watch, exe.c_str(), IN_MOVED_TO);

  // Another command waiting for the manager's lock meanwhile measures how long the add held it.
  vd::bench::LongestLockWait waiter(*states.task_manager, std::chrono::milliseconds(1));

  const auto start = Clock::now();
  const auto answer = vd::commands::add_playlist_download(
      vd::commands::CallArgs("add_playlist_download", R"({"url":"https://127.0.0.1:9/list/long"})"), states);
  const double command_seconds = seconds_since(start);
  const std::size_t threads = thread_count();
  const double longest_wait = waiter.stop();

  std::size_t saves = 0;
  alignas(inotify_event) char buffer[64 * 1024];
  for (ssize_t length; (length = ::read(watch, buffer, sizeof buffer)) > 0;) {
    for (char* at = buffer; at < buffer + length;) {
      const auto* event = reinterpret_cast<const inotify_event*>(at);
      saves += event->len > 0 && std::string_view(event->name) == "tasks.json";
      at += sizeof(inotify_event) + event->len;
    }
  }

  const std::size_t queued = semaphore.waiting();
  std::printf("entries %zu: answer %s, %.3f s for the command, longest wait for the manager lock %.3f s\n", entries,
              answer ? "ok" : answer.error().c_str(), command_seconds, longest_wait);
  std::printf("tasks.json written %zu times; %zu tasks queued for a permit with %zu threads in the process\n", saves,
              queued, threads);
  std::printf("goal (answer within 1 s): %s\n", command_seconds <= 1.0 ? "met" : "not met");

  semaphore.close();
  states.task_manager->lock()->controls->lock()->clear();
  fs::remove_all(exe);
  return answer ? 0 : 1;
}
