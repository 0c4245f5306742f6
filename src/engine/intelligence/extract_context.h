#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/config.h"
#include "engine/probe/probe_owner.h"
#include "net/connection_pool.h"

namespace vd::engine::intelligence {

// The browser identity every analysis presents.
inline constexpr std::string_view kAnalysisUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 "
    "Safari/537.36";

// What every extractor of one analysis receives: the settings it needs, copied, and the captured media URLs.
struct ExtractContext {
  // Media URLs captured in the Browser Probe or passed in by the page, in the order given.
  std::vector<std::string> captured_urls{};
  std::optional<std::string> proxy{};
  std::optional<std::filesystem::path> cookies_file{};
  std::optional<std::string> cookies_from_browser{};
  std::optional<std::string> user_agent{};
  // The page fetches of one analysis share their connections; copies of the context share the pool.
  net::ConnectionPool connections{};
  // Whom the analysis is for, and so what may end its yt-dlp probe.
  probe::ProbeOwner probe_owner = probe::ProbeOwner::Page;
};

// The context of one analysis: the settings' proxy and cookie options and the browser user agent; no captures.
[[nodiscard]] ExtractContext build_extract_context(const app::AppConfig& settings);

}  // namespace vd::engine::intelligence
