#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/cancel_token.h"

namespace vd::engine::ytdlp {

// Options of newer yt-dlp releases that older ones refuse (they exit with code 2 on an unknown option).
struct YtdlpFeatures {
  bool js_runtimes = false;
  bool remote_components = false;
  bool operator==(const YtdlpFeatures&) const = default;
};

// What the yt-dlp at `program` (a path, or a bare name on the search path) lists in its --help. Asked once while
// its file stays the same (tools::KeptAnswers); a program that cannot be asked knows neither option (and is asked
// again next time, as when `token` trips first).
[[nodiscard]] YtdlpFeatures ytdlp_features(const std::filesystem::path& program,
                                           const platform::CancelToken& token = {});

// The --js-runtimes value for YouTube work with `program`. Finding a runtime may download Deno, so it is looked
// for only when the program takes the option; none otherwise, and when `token` trips.
[[nodiscard]] std::optional<std::string> youtube_js_runtime_for(const std::filesystem::path& program,
                                                               const platform::CancelToken& token);

}  // namespace vd::engine::ytdlp
