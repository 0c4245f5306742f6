#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/error.h"
#include "engine/tools/locate.h"
#include "platform/cancel_token.h"

namespace vd::engine::tools {

inline constexpr int kToolDownloadTries = 3;
// Far above any release of a tool; a mirror's endless answer fails the try here.
inline constexpr std::uint64_t kMaxToolFileBytes = 512ULL * 1024 * 1024;

// Where tool releases come from. Fixed in the program; only tests point them elsewhere.
struct ToolSources {
  std::string ytdlp_url{};
  std::string ytdlp_sums_url{};  // the release's SHA2-256SUMS
  std::string deno_url{};
  std::string deno_sums_url{};  // the archive's published .sha256sum
  std::vector<std::string> mirror_prefixes{};
  std::vector<std::string> local_proxies{};  // tried after the system proxies and the no-proxy try
};

[[nodiscard]] const ToolSources& tool_sources();
void override_tool_sources_for_testing(ToolSources sources);

// The published checksum a downloaded file must match before it is kept.
struct PublishedChecksum {
  std::string sums_url{};   // fetched from this address only (any proxy candidate, never a mirror)
  std::string file_name{};  // the line of the sums file to use
};

struct ToolDownload {
  std::string url{};
  std::filesystem::path target{};
  std::optional<PublishedChecksum> checksum{};
  bool executable = false;  // mode 0755 instead of 0644
  // A body past this fails the try with "Download refused: the file is larger than {} MiB".
  std::uint64_t max_bytes = kMaxToolFileBytes;
};

// One entry of the proxy list: a proxy URL, or none for the client's own system-proxy handling.
using ProxyCandidate = std::optional<std::string>;

// The system proxies in their order, the no-proxy candidate, then the local proxies not already listed.
[[nodiscard]] std::vector<ProxyCandidate> tool_proxy_candidates(const std::vector<std::string>& system_proxies,
                                                                const std::vector<std::string>& local_proxies);

// The URL itself, then each mirror prefix followed by the whole URL.
[[nodiscard]] std::vector<std::string> tool_url_forms(std::string_view url,
                                                      const std::vector<std::string>& mirror_prefixes);

// Fetches one tool file into `download.target`, trying every URL form through every proxy candidate three times
// until a 2xx body (matching its published checksum when one is named) of at least 1,000,000 bytes is in place.
// A named checksum is fetched first, from its own address through each proxy candidate; without it nothing is
// downloaded and the call fails naming that address's host.
// The body is streamed, hashed as it comes, to a temporary file of the try's own beside the target and renamed
// over it, so a running program is never overwritten half-way and calls for one target never mix their bytes;
// nothing of it is held in memory. A trip of `token` ends the call with the cancelled error. Fails with the last
// try's error.
[[nodiscard]] app::Status download_tool_file(const ToolDownload& download, const platform::CancelToken& token = {});

// The latest yt-dlp release, checked against the release's SHA2-256SUMS, into `target` as a program.
[[nodiscard]] app::Status download_ytdlp_release(const std::filesystem::path& target,
                                                 const platform::CancelToken& token = {});

// The yt-dlp to start: the located one when it exists or answers, else the release downloaded to its own place
// in the tools folder. A call made while another one looks or downloads takes that one's result, so a missing
// yt-dlp is fetched once; each waits only until its own token trips.
[[nodiscard]] app::Result<std::filesystem::path> ensure_ytdlp(const platform::CancelToken& token = {});

// The start-up job: ensure_ytdlp, with its outcome logged; it never fails.
void ensure_ytdlp_at_startup();

}  // namespace vd::engine::tools
