#pragma once

#include <filesystem>
#include <string_view>

#include "app/error.h"
#include "platform/cancel_token.h"

namespace vd::engine::media {

// HEVC under any of its names: "hevc" or "h265" anywhere in the ASCII lower-cased name, or exactly hev1 / hvc1.
[[nodiscard]] bool is_hevc_codec(std::string_view codec);
// Codecs that ordinary players often cannot play and that are re-encoded rather than remuxed: HEVC, and names
// holding "av01", "av1" or "vp9" in any ASCII letter case.
[[nodiscard]] bool needs_playback_reencode(std::string_view codec);

// Makes a downloaded file play in ordinary players: an MP4 holding H.264 and AAC. An MP4 whose video ffprobe
// reads as neither HEVC, AV1 nor VP9 is returned as it is. Otherwise the file is remuxed (or, for those codecs,
// re-encoded) into "{stem}.playable.tmp.mp4", which then takes the place of an MP4 input (through
// "{stem}.orig.bak") or becomes "{stem}.mp4" beside another container, whose file is then deleted.
// Returns the playable file. A failed remux leaves its temporary file; a failed re-encode deletes it.
[[nodiscard]] app::Result<std::filesystem::path> ensure_playable_mp4(const std::filesystem::path& input,
                                                                     const platform::CancelToken& cancel = {});

}  // namespace vd::engine::media
