/*
 * Sorts file names into installers, versioned portables and plain portables, and keeps one of each
 * kind while a caller feeds names in one by one. `consider` classifies a name and lets
 * `keep_newer_package` settle the two versioned kinds; `result` then builds the answer, led by the
 * installer if there is one. Names are matched on a lower-case copy, but version and file name are
 * taken from the name as written, which relies on lowering to keep the length.
 */
#include "update/package_name.h"

#include <array>

#include "platform/ascii.h"
#include "update/version.h"

namespace vd::update {

namespace {

// Packages are AppImages; the extension is compared without letter case.
constexpr std::string_view kExtension = ".appimage";
constexpr std::array<std::string_view, 2> kInstallerPrefixes{"rizuvidodizedivededir_setup_",
                                                             "strevodownloader_setup_"};
constexpr std::array<std::string_view, 2> kPlainPortables{"rizuvidodizedivededir.appimage",
                                                           "strevodownloader.appimage"};
constexpr std::array<std::string_view, 2> kPortablePrefixes{"rizuvidodizedivededir_", "strevodownloader_"};

// The text between the prefix and the extension, cut from the name as written.
std::string_view version_text(std::string_view name, std::string_view prefix) {
  // The prefixes end in `_` and the extension begins with `.`, so the two cannot overlap and the
  // length does not drop below zero. `StrevoDownloader_1.2.0.AppImage` gives 31 - 17 - 9 = 5
  // characters, `1.2.0`.
  return name.substr(prefix.size(), name.size() - prefix.size() - kExtension.size());
}

}  // namespace

Package classify_package_name(std::string_view name) {
  const std::string lower = platform::ascii_lower(name);
  if (lower.size() <= kExtension.size() || !lower.ends_with(kExtension)) return {};
  // Must come before the portables, because an installer's name also starts with a portable
  // prefix. Once an installer prefix matches, an unreadable version makes the name none.
  for (const auto prefix : kInstallerPrefixes) {
    if (!lower.starts_with(prefix)) continue;
    const auto version = version_text(name, prefix);
    if (!parse_version(version)) return {};
    return {PackageKind::Installer, std::string(version), std::string(name)};
  }
  for (const auto plain : kPlainPortables) {
    if (lower == plain) return {PackageKind::PlainPortable, {}, std::string(name)};
  }
  for (const auto prefix : kPortablePrefixes) {
    if (!lower.starts_with(prefix)) continue;
    const auto version = version_text(name, prefix);
    if (parse_version(version)) return {PackageKind::VersionedPortable, std::string(version), std::string(name)};
  }
  return {};
}

Package keep_newer_package(const std::optional<Package>& held, Package candidate) {
  if (!held) return candidate;
  const auto held_version = parse_version(held->version);
  const auto candidate_version = parse_version(candidate.version);
  // A candidate without a readable version does not displace a held package, while a held package
  // without one gives way to a readable candidate.
  if (candidate_version && (!held_version || *candidate_version > *held_version)) return candidate;
  return *held;
}

void PackageChoice::consider(std::string_view name) {
  auto package = classify_package_name(name);
  switch (package.kind) {
    case PackageKind::Installer:
      installer_ = keep_newer_package(installer_, std::move(package));
      break;
    case PackageKind::VersionedPortable:
      versioned_portable_ = keep_newer_package(versioned_portable_, std::move(package));
      break;
    case PackageKind::PlainPortable:
      plain_portable_ = std::move(package.file_name);
      break;
    case PackageKind::None:
      break;
  }
}

std::optional<PackageChoice::Result> PackageChoice::result() const {
  // The version comes from the lead alone: with installer 1.3.0 and versioned portable 1.2.0 the
  // answer says 1.3.0, yet its portable name is the 1.2.0 file unless a plain portable was met.
  const auto& lead = installer_ ? installer_ : versioned_portable_;
  if (!lead) return std::nullopt;
  std::string portable = plain_portable_       ? *plain_portable_
                         : versioned_portable_ ? versioned_portable_->file_name
                                               : std::string(kDefaultPortableName);
  return Result{lead->version, lead->file_name, std::move(portable)};
}

}  // namespace vd::update
