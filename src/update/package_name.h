#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vd::update {

enum class PackageKind { None, Installer, VersionedPortable, PlainPortable };

// A package file name from the version feed, with the version text cut from it; both as the feed writes them.
struct Package {
  PackageKind kind = PackageKind::None;
  std::string version;  // empty for a plain portable
  std::string file_name;

  bool operator==(const Package&) const = default;
};

// Tells installers ("<product>_Setup_<version>.AppImage"), versioned portables ("<product>_<version>.AppImage")
// and plain portables ("<product>.AppImage") apart, ignoring letter case; anything else, Windows packages
// included, is PackageKind::None.
[[nodiscard]] Package classify_package_name(std::string_view name);

// The candidate when nothing is held yet or when its version is greater; else the held package.
[[nodiscard]] Package keep_newer_package(const std::optional<Package>& held, Package candidate);

// Gathers, over a sequence of names, the newest installer, the newest versioned portable and the last plain
// portable name. Of equal versions the first met stays.
class PackageChoice {
 public:
  void consider(std::string_view name);

  // What an update answer is made of; none unless an installer or a versioned portable was met.
  struct Result {
    std::string latest_version;
    std::string installer_name;
    std::string portable_name;
  };
  [[nodiscard]] std::optional<Result> result() const;

 private:
  std::optional<Package> installer_;
  std::optional<Package> versioned_portable_;
  std::optional<std::string> plain_portable_;
};

// The portable name when the feed names none.
inline constexpr std::string_view kDefaultPortableName = "RizuviDodizEdivededir.AppImage";

}  // namespace vd::update
