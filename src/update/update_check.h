#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "update/package_name.h"
#include "update/update_info.h"

namespace vd::update {

// The application's own version.
inline constexpr std::string_view kAppVersion = "1.0.0";

// Where the maker publishes the version feed and the packages it names. A package's address is the base followed
// directly by its file name.
struct UpdateSource {
  std::string feed_url;
  std::string package_base;  // ends in "/"
};

// The maker's feed at "/products/version.json" and packages under "/products/" on the maker's web host.
[[nodiscard]] UpdateSource maker_update_source();

// Reads a feed body (already decoded and trimmed): a JSON object keyed by product names, a JSON array of package
// names, or one package name per line. None when no route names an installer or a versioned portable.
[[nodiscard]] std::optional<PackageChoice::Result> read_version_feed(std::string_view feed);

// Fetches the feed (30 seconds at most), picks the newest packages and compares with kAppVersion. Errors are the
// plain texts the about dialog shows.
[[nodiscard]] std::expected<UpdateInfo, std::string> check_app_update(const UpdateSource& source =
                                                                          maker_update_source());

}  // namespace vd::update
