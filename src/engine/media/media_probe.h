#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/cancel_token.h"

namespace vd::engine::media {

// What ffprobe reports of one media file; a field is absent when the report lacks it in the expected form.
struct MediaProbe {
  std::optional<std::string> video_codec;
  std::optional<std::string> audio_codec;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<std::uint64_t> duration;  // whole seconds
  std::optional<std::uint64_t> size;      // bytes

  bool operator==(const MediaProbe&) const = default;
};

// Runs ffprobe on `file` and reads its JSON report. The error is a plain text; no caller fails a download on it.
// A hung ffprobe is killed after 30 s, or earlier when `cancel` trips.
[[nodiscard]] std::expected<MediaProbe, std::string> probe_media(const std::filesystem::path& file,
                                                                 const platform::CancelToken& cancel = {});

// Reads an ffprobe JSON report (exposed for the report's edge cases).
[[nodiscard]] std::expected<MediaProbe, std::string> parse_ffprobe_report(std::string_view report);

}  // namespace vd::engine::media
