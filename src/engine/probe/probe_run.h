#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "app/error.h"
#include "engine/ytdlp/args.h"
#include "platform/cancel_token.h"
#include "platform/fifo_semaphore.h"

// The run of one yt-dlp probe (a video's formats or a playlist's entries), shared by both probes:
//
// - A probe reads the session generation, then waits for one of the two permits of the probe queue, first come
//   first served. A newer probe cancels it (the generation moves on) while it waits or runs.
// - Its yt-dlp process is registered in the probe session from its start until it is over, so a newer probe or
//   the shutdown can kill it with its children; a process that starts after the cancel is killed at once.
// - The run itself has a time limit of its own; the caller's token (the analysis deadline, say) also stops it,
//   in the queue as well as while yt-dlp runs.
namespace vd::engine::probe {

inline constexpr std::chrono::seconds kProbeRunLimit{35};

enum class ProbeKind { Video, Playlist };

// A probe's place in the queue: the generation read before it queued and its permit, held until it returns.
struct ProbeSlot {
  std::uint64_t generation = 0;
  platform::FifoSemaphore::Permit permit;
  // The caller's token joined to the generation's: what the probe's waits before its process take.
  platform::CancelToken cancel;
};

// The generation, then a permit. Fails with Other "Probe cancelled" when a newer probe was started meanwhile
// (also while it waits) or `cancel` tripped first, and with YtDlp "Probe queue closed: ..." once the queue is closed.
[[nodiscard]] app::Result<ProbeSlot> enter_probe_queue(const platform::CancelToken& cancel);

struct ProbeCommand {
  std::filesystem::path program{};
  ytdlp::ArgList args{};
  std::optional<std::string> proxy{};  // put into the process environment
};

// Runs yt-dlp to its end and returns its standard output, ill-formed UTF-8 replaced, when it exits 0. Otherwise:
// YtDlp with the "ERROR:" line of its standard error (the whole text logged), Other "Probe cancelled" when a
// newer probe or `cancel` stopped it, YtDlp "Probe timed out after 35s (site too slow or blocked)" after `limit`,
// or YtDlp with the start failure of `kind`.
[[nodiscard]] app::Result<std::string> run_probe_process(const ProbeSlot& slot, const ProbeCommand& command,
                                                         ProbeKind kind, const platform::CancelToken& cancel,
                                                         std::chrono::milliseconds limit = kProbeRunLimit);

[[nodiscard]] app::AppError probe_cancelled();

}  // namespace vd::engine::probe
