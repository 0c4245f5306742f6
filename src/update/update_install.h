#pragma once

#include <array>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "net/http_client.h"

namespace vd::update {

// Where packages may come from, who must have signed them and where they are saved.
struct InstallSource {
  // Only addresses made of this base and a package file name are downloaded; it must be an https address.
  std::string package_base;
  // The maker's Ed25519 public key (PEM). A package is started only with a valid detached signature under it,
  // published beside the package as "<address>.sig" (64 raw bytes). No key file: nothing is started.
  std::filesystem::path publisher_key;
  // The package is saved here under its own file name, replacing an earlier download of ours.
  std::filesystem::path download_folder;
  // The download client: 600 seconds per request.
  net::ClientProfile client;
};

// The maker's package host, the key "update-publisher-key.pem" beside the executable, the temporary folder.
[[nodiscard]] InstallSource maker_install_source();

// The arguments an installer is started with.
inline constexpr std::array<std::string_view, 4> kInstallerArguments{"/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART",
                                                                    "/CLOSEAPPLICATIONS"};

// Downloads the package at `address`, saves it, checks its signature and starts it (an installer with
// kInstallerArguments, a portable program without arguments) without waiting for it; the caller then ends the
// application. Errors are the plain texts the about dialog shows; nothing unverified is ever started.
[[nodiscard]] std::expected<void, std::string> download_and_install_update(std::string_view address,
                                                                           const InstallSource& source =
                                                                               maker_install_source());

}  // namespace vd::update
