// Imports one large sync bundle file three times, as the import command does: merged into an empty list, merged
// again (every id already listed) and as a replace. Reports each import's wall time, the longest time another
// command waited for the task manager's lock and a download's progress waited for the list lock meanwhile, and
// the peak resident memory of the process.
//
//   sync_import_bench [TASKS]        (default 100000; goals: each import under 10 s, the second costing no more
//                                     than the first, other commands answered within a second or two, the
//                                     process under 1 GB)
//
// It writes the bundle in a temporary portable folder of its own, then runs the imports in a fresh process, so
// that the peak memory is the imports' own.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/task_manager/task_manager.h"
#include "longest_lock_wait.h"
#include "platform/folders.h"
#include "sample_tasks.h"
#include "service/sync/bundle_transfer.h"

namespace {

namespace fs = std::filesystem;
namespace sync = vd::service::sync;
using Clock = std::chrono::steady_clock;

class NoCaptures : public sync::CaptureList {
 public:
  std::vector<vd::records::CapturedMedia> list_captures() override { return {}; }
  vd::app::Status merge_captures(const std::vector<vd::records::CapturedMedia>& /*captures*/) override { return {}; }
};

int write_bundle(const fs::path& folder, std::size_t count) {
  auto bundle = sync::build_sync_bundle(vd::bench::sample_tasks(count, folder / "downloads"), vd::app::AppConfig{},
                                        {});
  const auto written = sync::write_sync_bundle(bundle, (folder / "bundle.json").string());
  if (!written) {
    std::fprintf(stderr, "export failed: %s\n", written.error().display().c_str());
    return 1;
  }
  return 0;
}

// The high-water mark of this process's resident memory (getrusage would count the parent's from before exec).
double peak_rss_mib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  }
  return 0;
}

int run_imports(const fs::path& folder) {
  vd::platform::override_exe_dir_for_testing(folder);
  NoCaptures captures;
  sync::SyncStates states;
  states.config = std::make_shared<vd::engine::task_manager::SharedConfig>(vd::app::AppConfig{});
  states.task_manager =
      std::make_shared<vd::platform::Guarded<vd::engine::task_manager::TaskManager>>(std::in_place, states.config, 4);
  states.captures = &captures;
  const auto list = states.task_manager->lock()->tasks;
  const std::string bundle = (folder / "bundle.json").string();
  std::printf("bundle %.1f MB, peak RSS before the imports %.0f MiB\n",
              static_cast<double>(fs::file_size(bundle)) / 1e6, peak_rss_mib());

  struct Step {
    const char* name;
    sync::SyncMode mode;
  };
  for (const Step step : {Step{"merge into an empty list", sync::SyncMode::Merge},
                          Step{"merge again (nothing new)", sync::SyncMode::Merge},
                          Step{"replace", sync::SyncMode::Replace}}) {
    vd::bench::LongestLockWait command(*states.task_manager, std::chrono::milliseconds(1));
    vd::bench::LongestLockWait progress(*list, std::chrono::milliseconds(1));
    const auto start = Clock::now();
    const auto answer = sync::import_sync_bundle(states, bundle, step.mode);
    const std::chrono::duration<double> took = Clock::now() - start;
    const double command_wait = command.stop();
    const double progress_wait = progress.stop();
    if (!answer) {
      std::fprintf(stderr, "%s failed: %s\n", step.name, answer.error().display().c_str());
      return 1;
    }
    std::printf("%-26s %6.2f s (goal 10 s)  longest command wait %5.2f s  longest progress wait %5.3f s  \"%s\"\n",
                step.name, took.count(), command_wait, progress_wait, answer->c_str());
  }
  std::printf("listed %zu tasks; peak RSS %.0f MiB (goal 1024)\n", list->lock()->size(), peak_rss_mib());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--imports") return run_imports(argv[2]);
  const std::size_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100000;
  std::string pattern = (fs::temp_directory_path() / "vd-sync-import-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path folder = pattern;
  int status = write_bundle(folder, count);
  if (status == 0) {
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string flag = "--imports";
    std::string where = folder.string();
    const pid_t child = ::fork();
    if (child == 0) {
      char* child_argv[] = {self.data(), flag.data(), where.data(), nullptr};
      ::execv(self.c_str(), child_argv);
      ::_exit(127);
    }
    int child_status = 0;
    status = child > 0 && ::waitpid(child, &child_status, 0) == child && WIFEXITED(child_status) &&
                     WEXITSTATUS(child_status) == 0
                 ? 0
                 : 1;
  }
  fs::remove_all(folder);
  return status;
}
