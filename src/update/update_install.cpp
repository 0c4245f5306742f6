#include "update/update_install.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <limits>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "net/reason_phrase.h"
#include "platform/ascii.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "platform/signature.h"
#include "update/package_name.h"
#include "update/update_check.h"

namespace vd::update {

namespace {

using Failure = std::unexpected<std::string>;

constexpr std::chrono::seconds kDownloadTimeout{600};
// A signature is 64 bytes; an answer past this is no signature, and reading on could hold the install for good.
constexpr std::size_t kSignatureLimit = 4096;
constexpr std::string_view kHttps = "https://";

bool is_https(std::string_view address) { return platform::ascii_lower(address.substr(0, kHttps.size())) == kHttps; }

// The package's file name when `address` is the https base followed by a package name; else none.
std::optional<std::string> accepted_file_name(std::string_view address, const InstallSource& source) {
  if (!is_https(source.package_base) || !address.starts_with(source.package_base)) return std::nullopt;
  const auto name = address.substr(source.package_base.size());
  if (name.find('/') != std::string_view::npos) return std::nullopt;
  if (classify_package_name(name).kind == PackageKind::None) return std::nullopt;
  return std::string(name);
}

bool is_installer(std::string_view file_name) {
  const auto lower = platform::ascii_lower(file_name);
  return lower.starts_with("rizuvidodizedivededir_setup_") || lower.starts_with("strevodownloader_setup_");
}

// GETs `address` whole: the head's status must be 2xx and the last hop https. With a `limit`, a body longer than
// that fails as soon as it is seen to be.
std::expected<std::string, std::string> download(const net::HttpClient& client, const std::string& address,
                                                 std::string_view what, std::optional<std::size_t> limit = {}) {
  bool answered = false;
  auto answer = client.fetch_limited({.method = net::Method::Get, .url = address}, platform::CancelToken{},
                                     limit.value_or(std::numeric_limits<std::size_t>::max()),
                                     [&](const net::ResponseHead& head) {
                                       answered = true;
                                       return head.success() && is_https(head.effective_url);
                                     });
  if (!answer) {
    return Failure(fmt::format("{}: {}", answered ? "Failed to read update package" : "Failed to download update",
                               answer.error().payload()));
  }
  const auto& head = answer->head;
  if (!head.success()) return Failure(fmt::format("{} failed with HTTP {}", what, net::status_text(head.status)));
  if (!is_https(head.effective_url)) return Failure("Update download refused: redirected away from https");
  if (answer->over_limit) return Failure(fmt::format("{} refused: the answer is longer than {} bytes", what, *limit));
  return std::move(answer->body);
}

// A fresh folder of the user's own (0700) in the temporary folder, so no other user can have put a file or a link
// where the package goes.
std::expected<std::filesystem::path, std::string> private_folder(const std::filesystem::path& temp_folder) {
  std::string pattern = (temp_folder / "RizuviDodizEdivededir-update-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    return Failure(fmt::format("Failed to save update package: {}", std::strerror(errno)));
  }
  return std::filesystem::path(pattern);
}

// Writes the package as a new file that its owner may run.
std::expected<void, std::string> save_package(const std::filesystem::path& path, std::string_view bytes) {
  const auto failure = [](int error) {
    return Failure(fmt::format("Failed to save update package: {}", std::strerror(error)));
  };
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
  if (fd < 0) return failure(errno);
  const auto fail_closing = [&](int error) {
    ::close(fd);
    return failure(error);
  };
  // The mode is exact whatever the umask says.
  if (::fchmod(fd, 0700) != 0) return fail_closing(errno);
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return fail_closing(errno);
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  if (::close(fd) != 0) return failure(errno);
  return {};
}

std::expected<void, std::string> verify_signature(const net::HttpClient& client, const std::string& address,
                                                  std::string_view package, const InstallSource& source) {
  const auto refused = [](std::string_view reason) {
    return Failure(fmt::format("Update package signature check failed: {}", reason));
  };
  if (source.publisher_key.empty()) return refused("no publisher key is configured");
  const auto signature = download(client, address + ".sig", "Signature download", kSignatureLimit);
  if (!signature) return refused(signature.error());
  if (!platform::ed25519_signature_valid(source.publisher_key, package, *signature)) {
    return refused("the package is not signed by the publisher");
  }
  return {};
}

// Installer and portable alike run without arguments: the Windows installer switches mean nothing to an AppImage.
std::expected<void, std::string> start_package(const std::filesystem::path& path, bool installer) {
  const platform::Command command{.program = path.string(),
                                  .args = {},
                                  .stdout_mode = platform::Output::Discard,
                                  .stderr_mode = platform::Output::Discard};
  // Detached, so the exit that follows spares it; once the exit has begun it is not started at all.
  const auto started = platform::Child::start_detached(command);
  if (!started) {
    return Failure(fmt::format("{}: {}", installer ? "Failed to start installer" : "Failed to start portable update",
                               started.error().message()));
  }
  return {};
}

}  // namespace

InstallSource install_source(const UpdateOrigin& origin) {
  InstallSource source;
  source.package_base = update_source(origin).package_base;
  source.publisher_key = origin.publisher_key;
  source.temp_folder = platform::temp_dir();
  source.client.total_timeout = kDownloadTimeout;
  source.client.ca_file = origin.ca_file;
  return source;
}

std::expected<void, std::string> download_and_install_update(std::string_view address,
                                                             const InstallSource& source) {
  if (source.package_base.empty()) return Failure("Updates are not available in this build");
  const auto file_name = accepted_file_name(address, source);
  if (!file_name) return Failure(fmt::format("Update address refused: {}", address));
  auto client = net::HttpClient::create(source.client);
  if (!client) return Failure(fmt::format("Failed to create HTTP client: {}", client.error().payload()));
  const std::string url(address);
  const auto package = download(*client, url, "Download");
  if (!package) return Failure(package.error());
  const auto folder = private_folder(source.temp_folder);
  if (!folder) return Failure(folder.error());
  const auto path = *folder / *file_name;
  if (auto saved = save_package(path, *package); !saved) return saved;
  if (auto verified = verify_signature(*client, url, *package, source); !verified) return verified;
  return start_package(path, is_installer(*file_name));
}

}  // namespace vd::update
