#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <vector>

#include "platform/cancel_token.h"
#include "platform/process.h"

// The process-wide registry of the yt-dlp processes we start, and the switch that lets a newer probe cancel the
// older ones.
//
// - A probe reads the generation before it queues, registers its process with that generation, and counts as
//   cancelled as soon as the generation has moved on. cancel_previous_probe kills every process of the current
//   generation's probes and raises the generation.
// - Every yt-dlp process, probes and downloads alike, is also "owned" until it is unregistered, so the exit-time
//   operations can kill whatever is still running.
// - The session holds pids, never process handles: the process belongs to whoever started it. That owner must take
//   its pid out (finish_probe_pid or unregister_pid) before it reaps or drops its `platform::Child`; both wait
//   until a kill of that pid that the session has already begun is over, so no kill ever reaches a reaped pid
//   that a stranger may have been given.
// - The lock is held only for the bookkeeping: never across a spawn, a wait for a process, a kill or a log call.
namespace vd::engine::probe {

using platform::ProcessId;

class ProbeSession {
 public:
  // The one session of the process, created on first use and never destroyed.
  static ProbeSession& instance();

  ProbeSession() = default;
  ProbeSession(const ProbeSession&) = delete;
  ProbeSession& operator=(const ProbeSession&) = delete;

  [[nodiscard]] std::uint64_t current_probe_generation();
  [[nodiscard]] bool is_current_probe(std::uint64_t generation);
  // Trips when the generation moves past `generation` (already tripped when it has), so a probe's waits that are
  // not for its process (the queue, a tool download) end with the cancel too.
  [[nodiscard]] platform::CancelToken generation_token(std::uint64_t generation);

  // Records a freshly started probe process; kills it at once when `generation` is already stale.
  void register_probe_pid(ProcessId pid, std::uint64_t generation);
  // Forgets a probe process that ended or timed out.
  void finish_probe_pid(ProcessId pid, std::uint64_t generation);
  // A download's process: owned only, never touched by a probe cancel.
  void register_owned_pid(ProcessId pid);
  void unregister_pid(ProcessId pid);

  // Kills every active probe process and starts a new generation (also when nothing runs). Owned processes that
  // are not active (downloads and their probes) are left alone.
  void cancel_previous_probe();
  // The exit-time kill of every owned process; logs what it does, also when there is nothing.
  void kill_all_owned_processes();
  // The last exit-time kill, on the main thread after the shutdown runs; silent when nothing is left.
  void kill_owned_processes_blocking();

  // For tests: what the sets hold, and a generation to start from.
  [[nodiscard]] std::set<ProcessId> active_pids_for_testing();
  [[nodiscard]] std::set<ProcessId> owned_pids_for_testing();
  void set_generation_for_testing(std::uint64_t generation);

 private:
  // Kills each pid in turn, lock not held; `killing_` keeps their owners from reaping meanwhile.
  void kill_marked(const std::vector<ProcessId>& pids);
  // Empties both sets and marks what was owned as being killed.
  std::vector<ProcessId> take_all_for_exit();

  std::mutex mutex_;
  std::condition_variable kill_done_;
  std::set<ProcessId> active_pids_;
  std::set<ProcessId> owned_pids_;
  std::multiset<ProcessId> killing_;
  std::uint64_t generation_ = 1;
  platform::CancelToken generation_token_;  // the current generation's
};

}  // namespace vd::engine::probe
