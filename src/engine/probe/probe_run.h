#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "app/error.h"
#include "engine/probe/probe_owner.h"
#include "engine/ytdlp/args.h"
#include "platform/cancel_token.h"
#include "platform/fifo_semaphore.h"

// The run of one yt-dlp probe (a video's formats or a playlist's entries), shared by both probes:
//
// - A probe waits for one of the two permits of the probe queue, first come first served.
// - A page's probe reads the session generation before it queues; a newer probe cancels it (the generation moves
//   on) while it waits or runs, and a process that starts after the cancel is killed at once. A download's probe
//   has no generation: only its caller's token and the session's exit token reach it (probe_owner.h).
// - Its yt-dlp process is registered in the probe session from its start until it is over (a page's as active,
//   a download's as owned only), so the shutdown can kill it with its children.
// - The run itself has a time limit of its own; the caller's token (the analysis deadline, say) also stops it,
//   in the queue as well as while yt-dlp runs.
namespace vd::engine::probe {

inline constexpr std::chrono::seconds kProbeRunLimit{35};

enum class ProbeKind { Video, Playlist };

// A probe's place in the queue and its permit, held until it returns.
struct ProbeSlot {
  // The generation read before it queued; none for a download's probe, which no newer probe cancels.
  std::optional<std::uint64_t> generation;
  platform::FifoSemaphore::Permit permit;
  // The caller's token, joined to the generation's for a page's probe: what every wait of the probe takes (the
  // process's exit trips it too).
  platform::CancelToken cancel;
};

// The generation (a page's probe), then a permit. Fails with Other "Probe cancelled" when a newer probe was
// started meanwhile (a page's probe, also while it waits) or `cancel` tripped first (the process's exit too), and
// with YtDlp "Probe queue closed: ..." once the queue is closed.
[[nodiscard]] app::Result<ProbeSlot> enter_probe_queue(const platform::CancelToken& cancel, ProbeOwner owner);

struct ProbeCommand {
  std::filesystem::path program{};
  ytdlp::ArgList args{};
  std::optional<std::string> proxy{};  // put into the process environment
};

// Runs yt-dlp to its end and returns its standard output, ill-formed UTF-8 replaced, when it exits 0. Otherwise:
// YtDlp with the "ERROR:" line of its standard error (the whole text logged), Other "Probe cancelled" when the
// slot's token stopped it (a newer probe, the caller, the exit), YtDlp "Probe timed out after 35s (site too slow
// or blocked)" after `limit`, or YtDlp with the start failure of `kind`.
[[nodiscard]] app::Result<std::string> run_probe_process(const ProbeSlot& slot, const ProbeCommand& command,
                                                         ProbeKind kind,
                                                         std::chrono::milliseconds limit = kProbeRunLimit);

[[nodiscard]] app::AppError probe_cancelled();

}  // namespace vd::engine::probe
