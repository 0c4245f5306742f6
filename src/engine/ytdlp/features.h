#pragma once

#include <filesystem>

namespace vd::engine::ytdlp {

// Options of newer yt-dlp releases that older ones refuse (they exit with code 2 on an unknown option).
struct YtdlpFeatures {
  bool js_runtimes = false;
  bool remote_components = false;
  bool operator==(const YtdlpFeatures&) const = default;
};

// What the yt-dlp at `program` (a path, or a bare name on the search path) lists in its --help. Asked once per
// program file and modification time; a program that cannot be asked knows neither option (and is asked again
// next time).
[[nodiscard]] YtdlpFeatures ytdlp_features(const std::filesystem::path& program);

}  // namespace vd::engine::ytdlp
