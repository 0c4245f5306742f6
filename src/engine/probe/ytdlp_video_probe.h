#pragma once

#include <chrono>
#include <string_view>

#include "app/config.h"
#include "app/error.h"
#include "engine/intelligence/video_info.h"
#include "engine/probe/probe_run.h"
#include "platform/cancel_token.h"
#include "records/task_enums.h"

namespace vd::engine::probe {

// Asks yt-dlp for one video's metadata and formats ("-J", single-video arguments) under the probe queue and the
// probe session, and reads its answer into a VideoInfo without resolver or strategy. Blocks until yt-dlp is done;
// see probe_run.h for how it is stopped and what it fails with, and probe_owner.h for what `owner` changes.
// `settings` is only read.
[[nodiscard]] app::Result<intelligence::VideoInfo> run_ytdlp_probe(std::string_view url,
                                                                   const app::AppConfig& settings,
                                                                   const platform::CancelToken& cancel = {},
                                                                   std::chrono::milliseconds limit = kProbeRunLimit,
                                                                   ProbeOwner owner = ProbeOwner::Page);

// The VideoInfo of yt-dlp's "-J" answer for a video; YtDlp "Could not read video information." when the text is
// not JSON. Formats whose video and audio codecs are both "none" (storyboards) are left out.
[[nodiscard]] app::Result<intelligence::VideoInfo> read_video_info(std::string_view ytdlp_json,
                                                                   records::Platform platform);

}  // namespace vd::engine::probe
