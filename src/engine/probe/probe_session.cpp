/*
 * Tracks the yt-dlp processes of running probes and kills them when a newer probe starts or the
 * application exits. One mutex guards the generation, its token and three groups of pids: owned,
 * active (the page's part of the owned ones) and those being killed. A kill first moves the pids
 * into the last group under the lock, then signals them without it. Taking a pid out waits until
 * its kill is done, so callers should do that before they reap the child.
 */
#include "engine/probe/probe_session.h"

#include <limits>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/logging.h"

namespace vd::engine::probe {

namespace {

constexpr auto kTarget = log::targets::kProbeSession;

std::string pid_list(const std::vector<ProcessId>& pids) { return fmt::format("[{}]", fmt::join(pids, ", ")); }

}  // namespace

ProbeSession& ProbeSession::instance() {
  // Never deleted, so threads that still run while static objects are destroyed can go on using
  // it.
  static auto* session = new ProbeSession();
  return *session;
}

std::uint64_t ProbeSession::current_probe_generation() {
  std::lock_guard lock(mutex_);
  return generation_;
}

bool ProbeSession::is_current_probe(std::uint64_t generation) {
  std::lock_guard lock(mutex_);
  return generation_ == generation;
}

platform::CancelToken ProbeSession::generation_token(std::uint64_t generation) {
  std::lock_guard lock(mutex_);
  if (generation_ == generation) {
    return generation_token_;
  }
  // For an older generation the answer is a token that is already tripped: a probe that read 5
  // just before the move to 6 stops at once instead of joining generation 6.
  platform::CancelToken stale;
  stale.cancel();
  return stale;
}

void ProbeSession::register_probe_pid(ProcessId pid, std::uint64_t generation) {
  {
    std::lock_guard lock(mutex_);
    // Check and insertion share one lock, so cancel_previous_probe either finds the pid in the
    // sets or has already moved the generation on.
    if (generation_ == generation) {
      owned_pids_.insert(pid);
      active_pids_.insert(pid);
      return;
    }
    // Cancelled while the process was starting; it never enters the sets.
    owned_pids_.erase(pid);
    killing_.insert(pid);
  }
  log::info(kTarget, "Probe session already cancelled; killing stale yt-dlp pid={}", pid);
  kill_marked({pid});
}

void ProbeSession::finish_probe_pid(ProcessId pid, std::uint64_t generation) {
  std::unique_lock lock(mutex_);
  // Once a child is reaped the system may give its pid to another process. Waiting here keeps the
  // caller from reaping while a kill for that number is under way.
  kill_done_.wait(lock, [&] { return !killing_.contains(pid); });
  if (generation_ == generation) {
    active_pids_.erase(pid);
  }
  owned_pids_.erase(pid);
}

void ProbeSession::register_owned_pid(ProcessId pid) {
  std::lock_guard lock(mutex_);
  owned_pids_.insert(pid);
}

void ProbeSession::unregister_pid(ProcessId pid) {
  std::unique_lock lock(mutex_);
  kill_done_.wait(lock, [&] { return !killing_.contains(pid); });
  owned_pids_.erase(pid);
  active_pids_.erase(pid);
}

void ProbeSession::cancel_previous_probe() {
  std::vector<ProcessId> pids;
  platform::CancelToken ended;
  {
    std::lock_guard lock(mutex_);
    // Only active pids are taken, so downloads, which are registered as owned only, keep running.
    pids.assign(active_pids_.begin(), active_pids_.end());
    active_pids_.clear();
    for (const auto pid : pids) {
      owned_pids_.erase(pid);
      killing_.insert(pid);
    }
    // Wraps from the highest value to 1, so 0 is not reached again by counting.
    generation_ = generation_ == std::numeric_limits<std::uint64_t>::max() ? 1 : generation_ + 1;
    // After the swap `ended` holds the old generation's token and the fresh one serves the new
    // generation.
    std::swap(ended, generation_token_);
  }
  // Tripped after the lock is released, because probes that wake up ask is_current_probe, which
  // needs the same mutex; by then the number has already changed.
  ended.cancel();
  for (const auto pid : pids) {
    log::info(kTarget, "Killing previous-probe yt-dlp pid={}", pid);
    kill_marked({pid});
  }
}

std::vector<ProcessId> ProbeSession::take_all_for_exit() {
  std::lock_guard lock(mutex_);
  // The owned set is enough, since a page's pid is entered in both sets.
  std::vector<ProcessId> pids(owned_pids_.begin(), owned_pids_.end());
  active_pids_.clear();
  owned_pids_.clear();
  // Marked before the lock is released, so no pid can be unregistered between leaving the sets and
  // being killed.
  killing_.insert(pids.begin(), pids.end());
  return pids;
}

void ProbeSession::kill_all_owned_processes() {
  const std::vector<ProcessId> pids = take_all_for_exit();
  if (pids.empty()) {
    log::info(kTarget, "No owned yt-dlp processes to kill on exit");
    return;
  }
  log::info(kTarget, "Killing {} owned yt-dlp process(es) on exit: {}", pids.size(), pid_list(pids));
  kill_marked(pids);
}

void ProbeSession::kill_owned_processes_blocking() {
  // Sections under the lock are short and never wait on the main thread, so blocking on it here is safe.
  const std::vector<ProcessId> pids = take_all_for_exit();
  if (pids.empty()) {
    return;
  }
  log::info(kTarget, "Killing {} owned yt-dlp process(es) (blocking): {}", pids.size(), pid_list(pids));
  kill_marked(pids);
}

void ProbeSession::kill_marked(const std::vector<ProcessId>& pids) {
  for (const auto pid : pids) {
    // Runs without the lock, so other probes can register and check their generation meanwhile.
    platform::kill_process_tree(pid);
    {
      std::lock_guard lock(mutex_);
      // Erasing through the iterator removes a single mark, not every mark equal to the pid.
      killing_.erase(killing_.find(pid));
    }
    // Told after each pid, so a probe waiting for the first one need not wait for the rest of the
    // list.
    kill_done_.notify_all();
  }
}

std::set<ProcessId> ProbeSession::active_pids_for_testing() {
  std::lock_guard lock(mutex_);
  return active_pids_;
}

std::set<ProcessId> ProbeSession::owned_pids_for_testing() {
  std::lock_guard lock(mutex_);
  return owned_pids_;
}

void ProbeSession::set_generation_for_testing(std::uint64_t generation) {
  std::lock_guard lock(mutex_);
  // Changes the number alone; the current token stays and now answers for the new generation.
  generation_ = generation;
}

}  // namespace vd::engine::probe
