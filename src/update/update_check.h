#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "update/package_name.h"
#include "update/update_info.h"
#include "update/update_origin.h"

namespace vd::update {

// The application's own version.
inline constexpr std::string_view kAppVersion = "1.0.0";

// Where the version feed is and where the packages it names lie. A package's address is the base followed
// directly by its file name. Both are empty for a build without an update host.
struct UpdateSource {
  std::string feed_url;
  std::string package_base;  // ends in "/"
  // Certificates trusted in place of the system's store.
  std::optional<std::filesystem::path> ca_file{};
};

// The feed at "/products/version.json" and the packages under "/products/" of the origin's host; none (empty
// addresses) when the origin has no host.
[[nodiscard]] UpdateSource update_source(const UpdateOrigin& origin);

// Reads a feed body (already decoded and trimmed): a JSON object keyed by product names, a JSON array of package
// names, or one package name per line. None when no route names an installer or a versioned portable.
[[nodiscard]] std::optional<PackageChoice::Result> read_version_feed(std::string_view feed);

// Fetches the feed (30 seconds at most), picks the newest packages and compares with kAppVersion. Errors are the
// plain texts the about dialog shows; without a feed address, "Update checks are not available in this build"
// before any request.
[[nodiscard]] std::expected<UpdateInfo, std::string> check_app_update(const UpdateSource& source);

}  // namespace vd::update
