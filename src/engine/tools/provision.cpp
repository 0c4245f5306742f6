/*
 * Downloads outside tools into place, trying several routes in turn. download_tool_file first has
 * fetch_origin_sum get the published SHA-256 if one is asked for, then walks URL forms, proxy
 * candidates and tries; each one_try streams into its own TemporaryFile, compares the digest and
 * renames the file over the target, after which a size check may throw it away. ensure_ytdlp sits
 * on top and downloads only when no yt-dlp is found, with simultaneous callers sharing one run.
 * URLs, mirrors and local proxies come from one process-wide ToolSources slot, which must not
 * change while a download reads it.
 */
#include "engine/tools/provision.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "app/logging.h"
#include "app/proxy_detect.h"
#include "app/proxy_url.h"
#include "engine/tools/release_checksum.h"
#include "engine/tools/shared_run.h"
#include "net/http_client.h"
#include "net/reason_phrase.h"
#include "net/url.h"
#include "platform/sha256.h"

namespace vd::engine::tools {
namespace {

namespace fs = std::filesystem;
using app::AppError;
using namespace std::chrono_literals;

constexpr auto kTarget = log::targets::kTools;

ToolSources default_sources() {
  return {
      .ytdlp_url = "https://github.com/yt-dlp/yt-dlp/releases/latest/download/yt-dlp_linux",
      .ytdlp_sums_url = "https://github.com/yt-dlp/yt-dlp/releases/latest/download/SHA2-256SUMS",
      .deno_url = "https://github.com/denoland/deno/releases/latest/download/deno-x86_64-unknown-linux-gnu.zip",
      .deno_sums_url =
          "https://github.com/denoland/deno/releases/latest/download/deno-x86_64-unknown-linux-gnu.zip.sha256sum",
      .mirror_prefixes = {"https://ghfast.top/", "https://gh-proxy.com/"},
      .local_proxies = {"socks5://127.0.0.1:10808", "http://127.0.0.1:10808", "http://127.0.0.1:7890"},
  };
}

ToolSources& sources_slot() {
  static ToolSources sources = default_sources();
  return sources;
}

// The SHA-256 a download must have, as its origin published it.
struct OriginSum {
  std::string sha256{};
  std::string file_name{};
};

// Masks credentials because the label goes into log lines; "none" means no explicit proxy, though
// client_for then still applies the system setting.
std::string proxy_label(const ProxyCandidate& proxy) {
  return proxy ? app::mask_proxy_credentials(*proxy) : "none";
}

app::Result<net::HttpClient> client_for(const ProxyCandidate& proxy) {
  net::ClientProfile profile{.connect_timeout = 30s, .total_timeout = 180s, .max_redirects = 10};
  profile.proxy = proxy ? net::ProxySetting::through(*proxy) : net::ProxySetting::system();
  auto client = net::HttpClient::create(std::move(profile));
  if (!client) {
    if (proxy) {
      return app::fail(AppError::other(
          fmt::format("Invalid proxy {}: {}", app::mask_proxy_credentials(*proxy), client.error().payload())));
    }
    return app::fail(AppError::other(fmt::format("HTTP client error: {}", client.error().payload())));
  }
  return client;
}

std::string mebibytes(std::uint64_t bytes) { return fmt::format("{} MiB", bytes / (1024 * 1024)); }

// A sums file is a few lines; a body past this is no sums file.
constexpr std::size_t kMaxSumsBytes = 1024 * 1024;

// GETs the published sums into memory; a non-2xx answer or one past kMaxSumsBytes fails.
app::Result<std::string> fetch_sums(const ProxyCandidate& proxy, const std::string& url,
                                    const platform::CancelToken& token) {
  auto client = client_for(proxy);
  if (!client) {
    return app::fail(client.error());
  }
  auto response = client->fetch_limited({.url = url}, token, kMaxSumsBytes);
  if (!response) {
    return app::fail(
        AppError::yt_dlp(fmt::format("Failed to update download tools: {}", response.error().payload())));
  }
  if (!response->head.success()) {
    return app::fail(AppError::yt_dlp(
        fmt::format("Failed to update download tools (HTTP {})", net::status_text(response->head.status))));
  }
  if (response->over_limit) {
    return app::fail(AppError::other(fmt::format("the sums file is larger than {}", mebibytes(kMaxSumsBytes))));
  }
  return std::move(response->body);
}

// A temporary file of one try's own beside the target, deleted unless it is moved into the target's place, so
// tries and calls for one target never write one file together and the last complete file wins.
class TemporaryFile {
 public:
  static app::Result<TemporaryFile> create(const fs::path& target) {
    // The file lies in the target's own folder because rename works only within one file system.
    // mkostemp replaces the six X's in this string, so for yt-dlp the name becomes
    // ".yt-dlp.download." plus six characters.
    std::string path = (target.parent_path() / ("." + target.filename().string() + ".download.XXXXXX")).string();
    const int fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) {
      return app::fail(AppError::io_errno(errno));
    }
    return TemporaryFile(fd, std::move(path));
  }
  // The source is left with -1 and an empty path, so its destructor neither closes the descriptor
  // nor deletes the file now owned here.
  TemporaryFile(TemporaryFile&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)), path_(std::exchange(other.path_, {})) {}
  TemporaryFile& operator=(TemporaryFile&&) = delete;
  // path_ is still set unless move_to succeeded, so a failed try in one_try deletes its partial
  // file on return.
  ~TemporaryFile() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
    if (!path_.empty()) {
      ::unlink(path_.c_str());
    }
  }

  app::Status write(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno != EINTR) {
        return app::fail(AppError::io_errno(errno));
      }
      // write may take only part: of 10 bytes with 4 taken, 6 remain for the next turn. An EINTR
      // gives -1, removes nothing and repeats the call.
      bytes.remove_prefix(n > 0 ? static_cast<std::size_t>(n) : 0);
    }
    return {};
  }

  // Sets the mode, flushes the file to disk and renames it over `target`.
  app::Status move_to(const fs::path& target, mode_t mode) {
    // mkostemp creates the file for its owner alone, so the final mode is set here. The fsync
    // comes before the rename so that, after a crash, the target name does not stand for data that
    // never reached the disk.
    int error = ::fchmod(fd_, mode) != 0 || ::fsync(fd_) != 0 ? errno : 0;
    // Closed even after an error above, whose errno is kept in preference to close's own; the -1
    // stops the destructor from closing the descriptor twice.
    if (::close(std::exchange(fd_, -1)) != 0 && error == 0) {
      error = errno;
    }
    if (error == 0 && ::rename(path_.c_str(), target.c_str()) != 0) {
      error = errno;
    }
    if (error != 0) {
      return app::fail(AppError::io_errno(error));
    }
    path_.clear();
    return {};
  }

 private:
  TemporaryFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

  int fd_;
  std::string path_;
};

// What one GET of a tool file left: its SHA-256 and length, the file holding the body.
struct FetchedTool {
  std::string sha256;
  std::uint64_t size = 0;
};

// GETs `url` into `file` while hashing it. A non-2xx answer fails without its body being read, and a body past
// `max_bytes` fails as soon as it says so or its bytes pass the limit, so an endless answer costs neither
// memory nor more than that much disk.
app::Result<FetchedTool> fetch_to(const ProxyCandidate& proxy, const std::string& url, std::uint64_t max_bytes,
                                  TemporaryFile& file, const platform::CancelToken& token) {
  auto client = client_for(proxy);
  if (!client) {
    return app::fail(client.error());
  }
  platform::Sha256 digest;
  FetchedTool fetched;
  std::optional<AppError> failure;
  const auto too_large = [&] {
    return AppError::other(fmt::format("Download refused: the file is larger than {}", mebibytes(max_bytes)));
  };
  const auto result = client->stream(
      {.url = url}, token,
      [&](const net::ResponseHead& head) {
        if (!head.success()) {
          failure = AppError::yt_dlp(
              fmt::format("Failed to update download tools (HTTP {})", net::status_text(head.status)));
        } else if (const auto length = head.content_length(); length && *length > max_bytes) {
          failure = too_large();
        }
        return !failure;
      },
      [&](std::string_view piece) {
        // Also covers answers that state no length. fetched.size never passes max_bytes, so the
        // subtraction cannot wrap. With a limit of 100 and 90 stored, a piece of 10 passes and one
        // of 11 is refused before it is written.
        if (piece.size() > max_bytes - fetched.size) {
          failure = too_large();
          return false;
        }
        if (auto written = file.write(piece); !written) {
          failure = std::move(written.error());
          return false;
        }
        // Only bytes that reached the file are hashed and counted, so digest and size describe the
        // file's contents.
        digest.update(piece);
        fetched.size += piece.size();
        return true;
      });
  // A callback that stops the stream has recorded the real reason, so it is looked at before the
  // stream's own result.
  if (failure) {
    return app::fail(std::move(*failure));
  }
  if (!result) {
    return app::fail(AppError::yt_dlp(fmt::format("Failed to update download tools: {}", result.error().payload())));
  }
  fetched.sha256 = digest.finish_hex();
  return fetched;
}

// The sums are taken from the release's own host alone: a mirror that could serve the sums could serve a
// program of its own to match them. Any proxy candidate may carry the request, since TLS binds it to that host.
app::Result<OriginSum> fetch_origin_sum(const PublishedChecksum& checksum, const std::vector<ProxyCandidate>& proxies,
                                        const platform::CancelToken& token) {
  const std::string host = net::url_host(checksum.sums_url).value_or(checksum.sums_url);
  std::optional<AppError> last_error;
  for (const ProxyCandidate& proxy : proxies) {
    for (int attempt = 1; attempt <= kToolDownloadTries; ++attempt) {
      if (token.is_cancelled()) {
        return app::fail(app::cancelled_error());
      }
      log::info(kTarget, "Fetching published sums {} (proxy={}, try {}/{})", checksum.sums_url, proxy_label(proxy),
                attempt, kToolDownloadTries);
      auto sums = fetch_sums(proxy, checksum.sums_url, token);
      if (sums) {
        // A sums file that arrives but has no sum for the file name counts as a failed try, so the
        // next try or proxy gets its turn.
        if (auto sha256 = published_sha256(*sums, checksum.file_name)) {
          return OriginSum{.sha256 = std::move(*sha256), .file_name = checksum.file_name};
        }
        sums = app::fail(AppError::other(fmt::format("no published SHA-256 for {}", checksum.file_name)));
      }
      log::warn(kTarget, "Published sums not fetched: {}", sums.error().display());
      last_error = std::move(sums.error());
    }
  }
  // A cancel during the last try would otherwise be reported as missing sums.
  if (token.is_cancelled()) {
    return app::fail(app::cancelled_error());
  }
  return app::fail(AppError::other(
      fmt::format("Download refused: the published SHA-256 sums could not be had from {} ({})", host,
                  last_error.value_or(AppError::other("no try made")).display())));
}

app::Status one_try(const ToolDownload& download, const std::string& url, const ProxyCandidate& proxy,
                    const std::optional<OriginSum>& sum, const platform::CancelToken& token) {
  auto file = TemporaryFile::create(download.target);
  if (!file) {
    return app::fail(file.error());
  }
  const auto fetched = fetch_to(proxy, url, download.max_bytes, *file, token);
  if (!fetched) {
    return app::fail(fetched.error());
  }
  // The check comes before move_to, so on a mismatch the target keeps whatever it held and the
  // temporary file is deleted on return.
  if (sum && fetched->sha256 != sum->sha256) {
    return app::fail(AppError::other(fmt::format(
        "Downloaded file failed verification: the SHA-256 of {} does not match its published sum", sum->file_name)));
  }
  if (auto moved = file->move_to(download.target, download.executable ? 0755 : 0644); !moved) {
    return moved;
  }
  log::info(kTarget, "Downloaded {} bytes to {}", fetched->size, download.target.string());
  return {};
}

// True when the call is over: the file is in place (or its size cannot be read).
bool kept_after_size_check(const fs::path& target) {
  std::error_code error;
  const auto size = fs::file_size(target, error);
  // A file of 1,000,000 bytes stays and one of 999,999 is removed for another try. For a download
  // without a checksum this catches a short page served with a success status.
  if (error || size >= kMinToolFileSize) {
    return true;
  }
  log::warn(kTarget, "Download too small ({} bytes), retrying", size);
  fs::remove(target, error);
  return false;
}

}  // namespace

const ToolSources& tool_sources() { return sources_slot(); }

void override_tool_sources_for_testing(ToolSources sources) { sources_slot() = std::move(sources); }

// The order is the order of trying: system proxies, then no explicit proxy, then local ones not
// yet listed. With one system proxy that is also among three local ones, the list has four
// entries: that proxy, none and the other two.
std::vector<ProxyCandidate> tool_proxy_candidates(const std::vector<std::string>& system_proxies,
                                                  const std::vector<std::string>& local_proxies) {
  std::vector<ProxyCandidate> candidates(system_proxies.begin(), system_proxies.end());
  candidates.emplace_back(std::nullopt);
  for (const std::string& local : local_proxies) {
    if (std::ranges::find(candidates, ProxyCandidate(local)) == candidates.end()) {
      candidates.emplace_back(local);
    }
  }
  return candidates;
}

// The origin comes first, and each mirror prefix is put before the whole URL, scheme included, so
// two mirrors give three forms.
std::vector<std::string> tool_url_forms(std::string_view url, const std::vector<std::string>& mirror_prefixes) {
  std::vector<std::string> forms{std::string(url)};
  for (const std::string& prefix : mirror_prefixes) {
    forms.push_back(prefix + std::string(url));
  }
  return forms;
}

app::Status download_tool_file(const ToolDownload& download, const platform::CancelToken& token) {
  std::error_code folder_error;
  if (download.target.has_parent_path()) {
    fs::create_directories(download.target.parent_path(), folder_error);
    if (folder_error) {
      return app::fail(AppError::io(folder_error));
    }
  }
  const ToolSources& sources = tool_sources();
  const auto proxies = tool_proxy_candidates(app::system_proxy_candidates(), sources.local_proxies);
  std::optional<OriginSum> sum;
  if (download.checksum) {
    // Fetched once, before any bytes of the tool, and applied to every URL form, so a mirror's
    // file must match the origin's sum too. Without the sum the call ends here.
    auto fetched = fetch_origin_sum(*download.checksum, proxies, token);
    if (!fetched) {
      return app::fail(std::move(fetched.error()));
    }
    sum = std::move(*fetched);
  }

  std::optional<AppError> last_error;
  // Every proxy gets its tries on the origin before the first mirror is asked. Three forms and
  // four proxies allow up to 12 times kToolDownloadTries downloads.
  for (const std::string& url : tool_url_forms(download.url, sources.mirror_prefixes)) {
    for (const ProxyCandidate& proxy : proxies) {
      for (int attempt = 1; attempt <= kToolDownloadTries; ++attempt) {
        if (token.is_cancelled()) {
          return app::fail(app::cancelled_error());
        }
        log::info(kTarget, "Downloading {} -> {} (proxy={}, try {}/{})", url, download.target.string(),
                  proxy_label(proxy), attempt, kToolDownloadTries);
        auto outcome = one_try(download, url, proxy, sum, token);
        if (outcome) {
          if (kept_after_size_check(download.target)) {
            return {};
          }
          // A file that was too small uses up a try but sets no error; if every try ends so, the
          // message is the plain "Download failed".
          continue;
        }
        log::warn(kTarget, "Download failed: {}", outcome.error().display());
        last_error = std::move(outcome.error());
      }
    }
  }
  return app::fail(last_error.value_or(AppError::other("Download failed")));
}

app::Status download_ytdlp_release(const fs::path& target, const platform::CancelToken& token) {
  const ToolSources& sources = tool_sources();
  // The sums are looked up by file name, which is taken from the last part of the URL.
  const std::string file_name = fs::path(sources.ytdlp_url).filename().string();
  return download_tool_file(
      {.url = sources.ytdlp_url,
       .target = target,
       .checksum = PublishedChecksum{.sums_url = sources.ytdlp_sums_url, .file_name = file_name},
       .executable = true},
      token);
}

app::Result<fs::path> ensure_ytdlp(const platform::CancelToken& token) {
  // A caller that comes while another looks or downloads takes that one's result.
  static SharedRun provisioning;
  return provisioning.run(token, [](const platform::CancelToken& own_token) -> app::Result<fs::path> {
    // This may be a place in the tools folder where nothing is yet, so its existence is checked
    // next; the bare name means yt-dlp answered on the search path.
    fs::path located = ytdlp_path(own_token);
    std::error_code error;
    if (fs::exists(located, error) || located == fs::path("yt-dlp") || tool_responds("yt-dlp", own_token)) {
      return located;
    }
    // The place ytdlp_path looks at first, so the next look finds the file without a download.
    const fs::path target = tools_dir() / "yt-dlp" / "yt-dlp";
    if (auto downloaded = download_ytdlp_release(target, own_token); !downloaded) {
      return app::fail(downloaded.error());
    }
    return target;
  });
}

// Blocks until yt-dlp is found or its download ends; a failure is only logged and does not reach
// the caller.
void ensure_ytdlp_at_startup() {
  const auto ytdlp = ensure_ytdlp();
  if (ytdlp) {
    log::info(log::targets::kRoot, "yt-dlp ready at {}", ytdlp->string());
  } else {
    log::error(log::targets::kRoot, "yt-dlp not available (AcFun/Bilibili pages need it): {}",
               ytdlp.error().display());
  }
}

}  // namespace vd::engine::tools
