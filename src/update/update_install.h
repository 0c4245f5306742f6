#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "net/http_client.h"
#include "update/update_origin.h"

namespace vd::update {

// Where packages may come from, who must have signed them and where they are saved.
struct InstallSource {
  // Only addresses made of this base and a package file name are downloaded; it must be an https address. Empty
  // in a build without an update host.
  std::string package_base;
  // The publisher's Ed25519 public key (PEM). A package is started only with a valid detached signature under it,
  // published beside the package as "<address>.sig" (64 raw bytes; an answer past 4 KiB is refused as soon as it
  // is seen). No key: nothing is started.
  std::string publisher_key;
  // Each download is saved under its own file name in a folder of its own, private to the user, made in here.
  std::filesystem::path temp_folder;
  // The download client: 600 seconds per request.
  net::ClientProfile client;
};

// The origin's package base and key, the user's temporary folder.
[[nodiscard]] InstallSource install_source(const UpdateOrigin& origin);

// Downloads the package at `address`, saves it as an executable, checks its signature and starts it without
// arguments and without waiting for it; the caller then ends the application. Errors are the plain texts the
// about dialog shows ("Updates are not available in this build" without a package base, before anything else);
// nothing unverified is ever started.
[[nodiscard]] std::expected<void, std::string> download_and_install_update(std::string_view address,
                                                                           const InstallSource& source);

}  // namespace vd::update
