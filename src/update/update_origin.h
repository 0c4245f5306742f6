#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vd::update {

// Where updates come from and who must have signed them; a build sets them (VD_UPDATE_HOST,
// VD_UPDATE_PUBLISHER_KEY).
struct UpdateOrigin {
  // "https://host[:port]": the version feed is "<host>/products/version.json", the packages lie under
  // "<host>/products/". Empty: no update source, so the check and the install answer that updates are not
  // available in this build, without any request.
  std::string host;
  // The publisher's Ed25519 public key (PEM) that every package must carry a signature of. Empty: nothing is ever
  // started.
  std::string publisher_key;
  // Certificates (PEM) trusted for the host in place of the system's store; a test host's own.
  std::optional<std::filesystem::path> ca_file;
};

// The origin this build was configured with.
[[nodiscard]] UpdateOrigin built_in_update_origin();

}  // namespace vd::update
