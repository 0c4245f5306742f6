/*
 * Takes a yt-dlp probe from the queue to its output text. enter_probe_queue yields a slot with the
 * permit, the token and, for a page's probe, the generation; run_probe_process needs that slot and
 * must finish while it is alive. A cancel can arrive between any two steps, so it is checked again
 * after the permit, after the pid is registered and after the output is captured. Once the process
 * has started, each way out takes its pid out of ProbeSession.
 */
#include "engine/probe/probe_run.h"

#include <csignal>

#include <fmt/format.h>

#include "app/logging.h"
#include "engine/probe/probe_session.h"
#include "engine/ytdlp/output.h"
#include "engine/ytdlp/proxy_config.h"
#include "platform/process.h"
#include "platform/unicode.h"

namespace vd::engine::probe {

namespace {

constexpr auto kTarget = log::targets::kYtdlp;

app::AppError start_failure(ProbeKind kind, const std::error_code& error) {
  if (kind == ProbeKind::Video) {
    return app::AppError::yt_dlp(
        fmt::format("Analysis engine unavailable ({}). Please restart the app.", error.message()));
  }
  return app::AppError::yt_dlp(fmt::format("Failed to start analyzer: {}", error.message()));
}

app::AppError failed_run(ProbeKind kind, const std::string& raw_stderr) {
  // Made valid first because both the log and the error text are taken from it.
  const std::string stderr_text = platform::to_valid_utf8(raw_stderr);
  if (kind == ProbeKind::Video) {
    log::error(kTarget, "yt-dlp probe stderr: {}", stderr_text);
  } else {
    log::error(kTarget, "yt-dlp playlist probe stderr: {}", stderr_text);
  }
  return app::AppError::yt_dlp(ytdlp::ytdlp_error_line(stderr_text));
}

// The probe was already cancelled when its process was registered: kill it, wait for it, then forget its pid.
app::AppError stop_stale_start(platform::Child& child) {
  // The session kills by itself only when the generation moved on; a tripped caller token leaves
  // the process running until this call.
  child.kill_tree();
  child.wait();
  ProbeSession::instance().unregister_pid(child.pid());
  return probe_cancelled();
}

// Whether the probe was cancelled: its token tripped or, for a page's probe, the generation moved on.
bool cancelled(const ProbeSlot& slot) {
  // The generation is asked as well as the token because the session advances the number first and
  // trips the old token a moment later.
  return slot.cancel.is_cancelled() ||
         (slot.generation && !ProbeSession::instance().is_current_probe(*slot.generation));
}

// Takes the pid out of the session before the child is reaped.
void forget_pid(const ProbeSlot& slot, platform::ProcessId pid) {
  if (slot.generation) {
    // Also passes the generation, so that the session leaves its active set alone when a newer
    // probe has taken over.
    ProbeSession::instance().finish_probe_pid(pid, *slot.generation);
  } else {
    ProbeSession::instance().unregister_pid(pid);
  }
}

// The run token tripped and the process was killed for it: the probe was cancelled, or the time limit passed.
app::AppError stopped_run(const ProbeSlot& slot, platform::Child& child) {
  ProbeSession::instance().unregister_pid(child.pid());
  // The child is not reaped yet, so its group still holds what it started.
  child.kill_tree();
  // The run token trips for a cancel and for the deadline alike, so the slot is asked which it
  // was; a cancel wins when both happened.
  if (cancelled(slot)) {
    return probe_cancelled();
  }
  return app::AppError::yt_dlp("Probe timed out after 35s (site too slow or blocked)");
}

}  // namespace

app::AppError probe_cancelled() { return app::AppError::other("Probe cancelled"); }

app::Result<ProbeSlot> enter_probe_queue(const platform::CancelToken& cancel, ProbeOwner owner) {
  auto& session = ProbeSession::instance();
  std::optional<std::uint64_t> generation;
  platform::CancelToken probe_cancel = cancel;
  if (owner == ProbeOwner::Page) {
    generation = session.current_probe_generation();
    // Should the generation move on between these two calls, the session hands back a token that
    // is already tripped, and the probe ends as cancelled.
    probe_cancel = cancel.joined(session.generation_token(*generation));
  }
  auto permit = ytdlp::probe_queue().acquire(probe_cancel);
  if (!permit) {
    // Waiting fails either through the token or through a closed queue; the token tells them
    // apart.
    if (probe_cancel.is_cancelled()) {
      return app::fail(probe_cancelled());
    }
    return app::fail(app::AppError::yt_dlp("Probe queue closed: the probe queue no longer grants permits"));
  }
  ProbeSlot slot{generation, std::move(*permit), probe_cancel};
  // A cancel may arrive just as the permit is granted. Returning here destroys the slot and gives
  // the permit back.
  if (cancelled(slot)) {
    return app::fail(probe_cancelled());
  }
  return slot;
}

app::Result<std::string> run_probe_process(const ProbeSlot& slot, const ProbeCommand& command, ProbeKind kind,
                                           std::chrono::milliseconds limit) {
  platform::Command process{.program = command.program.string(), .args = command.args};
  ytdlp::apply_proxy_env(process, command.proxy);
  // Edits process.args in place, so it has to come before the spawn. The result stays in scope
  // until the run is over.
  const auto proxy_config = ytdlp::move_proxy_credentials_to_config(process.args);
  if (!proxy_config) {
    return app::fail(proxy_config.error());
  }
  auto child = platform::Child::spawn(process);
  if (!child) {
    return app::fail(start_failure(kind, child.error()));
  }
  auto& session = ProbeSession::instance();
  const platform::ProcessId pid = child->pid();
  if (slot.generation) {
    session.register_probe_pid(pid, *slot.generation);
  } else {
    session.register_owned_pid(pid);
  }
  // A cancel that came before the registration found no pid to kill, so this check has to follow
  // it.
  if (cancelled(slot)) {
    return app::fail(stop_stale_start(*child));
  }

  // The limit counts from here, so time spent in the queue does not use it up.
  const auto run_token = slot.cancel.with_deadline(platform::CancelToken::Clock::now() + limit);
  const platform::CapturedOutput output = platform::capture(*child, run_token);
  forget_pid(slot, pid);
  // Both conditions are needed: if yt-dlp ends by itself just as the deadline passes, its real
  // exit status is judged below.
  if (run_token.is_cancelled() && output.status.signal == SIGKILL) {
    return app::fail(stopped_run(slot, *child));
  }
  // Comes before the exit status, because a process killed by the session would otherwise be
  // reported as a yt-dlp failure.
  if (cancelled(slot)) {
    return app::fail(probe_cancelled());
  }
  // Tested before the exit status, so an answer that is too large gets this message however the
  // process ended.
  if (output.over_limit) {
    return app::fail(app::AppError::other(fmt::format(
        "The analysis was stopped: yt-dlp's answer was larger than {} MiB.", platform::kCaptureLimit / (1024 * 1024))));
  }
  if (!output.status.success()) {
    return app::fail(failed_run(kind, output.err));
  }
  return platform::to_valid_utf8(output.out);
}

}  // namespace vd::engine::probe
