/*
 * Checks how package file names are sorted into kinds, and how a series of names is reduced to one
 * latest version with an installer and a portable. The tests go from single names, through the
 * choice over a list, to the rule for keeping one of two packages. Most are tables, with the input
 * added to the failure message to show which row broke.
 */
#include "update/package_name.h"

#include <array>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace vd::update {
namespace {

// A name must match from its first to its last character: a foreign prefix, surrounding quotes or
// another extension gives None. The version after the setup marker must be a real one, so "beta"
// and an empty version are refused, while the two-part "1.3" passes. For a versioned portable even
// a leading plus sign is accepted and kept in the version text.
TEST(ClassifyPackageName, TellsInstallersAndPortablesApartInAnyLetterCase) {
  struct Case {
    std::string_view name;
    PackageKind kind;
    std::string_view version;
  };
  static constexpr std::array kCases{
      Case{"RizuviDodizEdivededir_Setup_1.2.0.AppImage", PackageKind::Installer, "1.2.0"},
      Case{"STREVODOWNLOADER_SETUP_2.0.0.APPIMAGE", PackageKind::Installer, "2.0.0"},
      Case{"StrevoDownloader_Setup_1.3.AppImage", PackageKind::Installer, "1.3"},
      Case{"RizuviDodizEdivededir_Setup_beta.AppImage", PackageKind::None, ""},
      Case{"RizuviDodizEdivededir_Setup_.AppImage", PackageKind::None, ""},
      Case{"RizuviDodizEdivededir.AppImage", PackageKind::PlainPortable, ""},
      Case{"strevodownloader.APPIMAGE", PackageKind::PlainPortable, ""},
      Case{"RizuviDodizEdivededir_1.4.0.AppImage", PackageKind::VersionedPortable, "1.4.0"},
      Case{"StrevoDownloader_+1.4.AppImage", PackageKind::VersionedPortable, "+1.4"},
      Case{"RizuviDodizEdivededir_Portable_1.0.AppImage", PackageKind::None, ""},
      Case{"RizuviDodizEdivededir_1.4.0.zip", PackageKind::None, ""},
      Case{".AppImage", PackageKind::None, ""},
      Case{"RizuviDodizEdivededir_Setup_1.2.0.exe", PackageKind::None, ""},
      Case{"RizuviDodizEdivededir.exe", PackageKind::None, ""},
      Case{"RizuviDodizEdivededir_1.4.0.exe", PackageKind::None, ""},
      Case{"", PackageKind::None, ""},
      Case{"Other_Setup_1.0.0.AppImage", PackageKind::None, ""},
      Case{"\"RizuviDodizEdivededir_Setup_1.2.0.AppImage\"", PackageKind::None, ""},
  };
  for (const auto& c : kCases) {
    const auto package = classify_package_name(c.name);
    EXPECT_EQ(package.kind, c.kind) << c.name;
    EXPECT_EQ(package.version, c.version) << c.name;
    // The file name is checked only for recognised packages; for None the table makes no promise
    // about it.
    if (c.kind != PackageKind::None) {
      EXPECT_EQ(package.file_name, c.name);
    }
  }
}

// Offers the names in the given order, which matters because ties and plain portables are settled
// by position.
PackageChoice choice_of(const std::vector<std::string_view>& names) {
  PackageChoice choice;
  for (const auto name : names) choice.consider(name);
  return choice;
}

// An installer decides the latest version even beside a newer portable: setup 1.1.0 with portable
// 1.3.0 gives 1.1.0. Without an installer, the versioned portable fills both places. A plain
// portable beats a versioned one, and of two plain ones the later is kept. With no portable in the
// list, a default plain name is given.
TEST(PackageChoice, KeepsTheNewestOfEachKindAndTheFirstOfEqualVersions) {
  struct Case {
    std::vector<std::string_view> names;
    std::string_view latest;
    std::string_view installer;
    std::string_view portable;
  };
  const std::array cases{
      Case{{"RizuviDodizEdivededir_Setup_1.2.0.AppImage", "RizuviDodizEdivededir_Setup_1.1.0.AppImage"},
           "1.2.0", "RizuviDodizEdivededir_Setup_1.2.0.AppImage", "RizuviDodizEdivededir.AppImage"},
      Case{{"RizuviDodizEdivededir_Setup_1.1.0.AppImage", "RizuviDodizEdivededir_Setup_1.2.0.AppImage"},
           "1.2.0", "RizuviDodizEdivededir_Setup_1.2.0.AppImage", "RizuviDodizEdivededir.AppImage"},
      Case{{"RizuviDodizEdivededir_Setup_1.2.AppImage", "StrevoDownloader_Setup_1.2.0.AppImage"},
           "1.2", "RizuviDodizEdivededir_Setup_1.2.AppImage", "RizuviDodizEdivededir.AppImage"},
      Case{{"RizuviDodizEdivededir_Setup_1.1.0.AppImage", "RizuviDodizEdivededir_1.3.0.AppImage"},
           "1.1.0", "RizuviDodizEdivededir_Setup_1.1.0.AppImage", "RizuviDodizEdivededir_1.3.0.AppImage"},
      Case{{"RizuviDodizEdivededir_1.3.0.AppImage"}, "1.3.0", "RizuviDodizEdivededir_1.3.0.AppImage",
           "RizuviDodizEdivededir_1.3.0.AppImage"},
      Case{{"RizuviDodizEdivededir.AppImage", "RizuviDodizEdivededir_Setup_1.1.0.AppImage", "RizuviDodizEdivededir_1.3.0.AppImage",
            "StrevoDownloader.AppImage"},
           "1.1.0", "RizuviDodizEdivededir_Setup_1.1.0.AppImage", "StrevoDownloader.AppImage"},
  };
  for (const auto& c : cases) {
    const auto result = choice_of(c.names).result();
    // Stops the test here, since the lines below dereference the result.
    ASSERT_TRUE(result) << c.installer;
    EXPECT_EQ(result->latest_version, c.latest) << c.installer;
    EXPECT_EQ(result->installer_name, c.installer);
    EXPECT_EQ(result->portable_name, c.portable) << c.installer;
  }
}

// A plain portable carries no version, so on its own it cannot say what the latest one is.
TEST(PackageChoice, PlainPortablesOrNothingGiveNoResult) {
  EXPECT_FALSE(choice_of({}).result());
  EXPECT_FALSE(choice_of({"RizuviDodizEdivededir.AppImage", "notes.txt"}).result());
}

TEST(KeepNewerPackage, TakesTheCandidateOnlyWhenNothingIsHeldOrItIsNewer) {
  const Package old{PackageKind::Installer, "1.1.0", "a"};
  // Equal to 1.1.0 as a version, since a missing part counts as zero. The different file name
  // shows which of the two was kept.
  const Package same{PackageKind::Installer, "1.1", "b"};
  const Package newer{PackageKind::Installer, "1.10.0", "c"};
  EXPECT_EQ(keep_newer_package(std::nullopt, old), old);
  EXPECT_EQ(keep_newer_package(old, same), old);
  EXPECT_EQ(keep_newer_package(old, newer), newer);
  EXPECT_EQ(keep_newer_package(newer, old), newer);
}

}  // namespace
}  // namespace vd::update
