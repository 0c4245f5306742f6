/*
 * Runs download_and_install_update from fetching a package and its separate signature through to
 * starting it, against a test package host. The fixture gives each test fresh folders, two signing
 * keys and a host; a test publishes bytes, asks for an install, then checks the returned error,
 * the files left on disk and the marker a started package writes. What remains shows how far an
 * attempt got: a refused address sends no request, a failed package download saves nothing, and a
 * failed signature check leaves a saved package that did not run.
 */
#include "update/update_install.h"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/loopback_server.h"
#include "support/package_host.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace vd::update {
namespace {

namespace fs = std::filesystem;
using vd::test::PackageHost;
using vd::test::Publisher;

class UpdateInstall : public ::testing::Test {
 protected:
  // Declared before the host, the publishers and the marker because they are built from it;
  // members are destroyed in reverse order, so it also outlives them.
  vd::test::TempDir dir;
  vd::test::TempDir temp;
  PackageHost host{dir};
  Publisher maker{dir, "maker"};
  Publisher stranger{dir, "stranger"};
  fs::path marker = dir / "started-with";

  // The host's packages under the maker's key, saved below `temp`.
  [[nodiscard]] InstallSource source() const {
    // The host's own certificate doubles as the CA file so that https to it can be verified. The
    // temp folder is replaced afterwards, as the default is derived from TEMP.
    auto made =
        install_source({.host = host.host(), .publisher_key = maker.public_pem(), .ca_file = host.certificate()});
    made.temp_folder = temp.path();
    return made;
  }

  // Repeated calls must give identical bytes, since tests sign one result and compare the saved
  // file with another.
  [[nodiscard]] std::string package() const { return vd::test::recording_package(marker); }

  void publish(const std::string& name, const std::string& bytes, const Publisher* signer) {
    host.serve("/products/" + name, bytes);
    // A null signer leaves the signature route as it was, so a test that reuses a name must forget
    // the old signature first.
    if (signer) host.serve("/products/" + name + ".sig", signer->sign(dir, bytes));
  }

  // The saved packages, each in the private folder it was downloaded into.
  [[nodiscard]] std::vector<fs::path> saved(const std::string& name) const {
    std::vector<fs::path> found;
    // Looks exactly one level down: a file or link placed directly in the temp folder under the
    // package's name is not counted.
    for (const auto& entry : fs::directory_iterator(temp.path())) {
      if (fs::exists(entry.path() / name)) found.push_back(entry.path() / name);
    }
    return found;
  }

  // The started package's arguments, waited for with a hang guard.
  [[nodiscard]] std::optional<std::string> started_with() const {
    // The package runs as a separate process, so its marker can appear after the install call has
    // returned. Running out of time gives nullopt, which fails the caller's expectation instead of
    // blocking the run.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::exists(marker)) {
      if (std::chrono::steady_clock::now() > give_up) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return vd::test::read_file(marker);
  }
};

TEST_F(UpdateInstall, SignedPackagesAreSavedPrivatelyAndStartedWithoutArguments) {
  {
    vd::test::ScopedEnv env;
    // The folder is not created here; only the path derived from TEMP is compared.
    env.set("TEMP", (dir / "user-temp").string());
    EXPECT_EQ(install_source({}).temp_folder, dir / "user-temp");
  }
  // Covers installer and portable names, with and without a version, and one all in upper case.
  for (const std::string name : {"RizuviDodizEdivededir_Setup_1.2.0.AppImage", "STREVODOWNLOADER_SETUP_2.0.0.APPIMAGE",
                                 "RizuviDodizEdivededir.AppImage", "RizuviDodizEdivededir_1.3.0.AppImage"}) {
    // Without this, the marker from the previous round would satisfy started_with at once.
    fs::remove(marker);
    publish(name, package(), &maker);
    const auto installed = download_and_install_update(host.base() + name, source());
    ASSERT_TRUE(installed) << name << ": " << installed.error();
    // A lone newline is what the marker holds when the package got no arguments.
    EXPECT_EQ(started_with(), "\n") << name;
    const auto files = saved(name);
    ASSERT_EQ(files.size(), 1U) << name;
    EXPECT_EQ(vd::test::read_file(files[0]), package()) << name;
    struct stat file{};
    struct stat folder{};
    ASSERT_EQ(::stat(files[0].c_str(), &file), 0);
    ASSERT_EQ(::stat(files[0].parent_path().c_str(), &folder), 0);
    // The mask keeps the setuid, setgid and sticky bits, so the match is exact: owner only, with
    // the execute bit needed to start the file.
    EXPECT_EQ(file.st_mode & 07777, 0700U) << name;
    EXPECT_EQ(folder.st_mode & 07777, 0700U) << name;
  }
}

TEST_F(UpdateInstall, AFileOrLinkPlantedUnderThePackagesNameIsLeftAlone) {
  const std::string name = "RizuviDodizEdivededir_Setup_1.2.0.AppImage";
  const auto victim = dir / "victim";
  vd::test::write_file(victim, "not to be overwritten");
  // A download written straight to this path would follow the link and overwrite the victim.
  fs::create_symlink(victim, temp / name);
  publish(name, package(), &maker);
  ASSERT_TRUE(download_and_install_update(host.base() + name, source()));
  EXPECT_TRUE(started_with());
  EXPECT_EQ(vd::test::read_file(victim), "not to be overwritten");
  EXPECT_TRUE(fs::is_symlink(temp / name));
}

TEST_F(UpdateInstall, AddressesOutsideTheHttpsPackageBaseAreRefusedBeforeAnyRequest) {
  publish("RizuviDodizEdivededir_Setup_1.2.0.AppImage", package(), &maker);
  auto plain_http = source();
  // Dropping the five letters of "https" and prepending "http" keeps the rest of the base. The
  // address then matches its own base, leaving the scheme as the only reason to refuse it.
  plain_http.package_base = "http" + host.base().substr(5);
  struct Case {
    std::string address;
    InstallSource source;
  };
  // In order: another host, a file that is no package, a version without numbers, a wrong
  // extension, a subfolder, no file name, and plain http.
  const std::vector<Case> cases{
      {"https://127.0.0.2:1/products/RizuviDodizEdivededir_Setup_1.2.0.AppImage", source()},
      {host.base() + "notes.txt", source()},
      {host.base() + "RizuviDodizEdivededir_Setup_beta.AppImage", source()},
      {host.base() + "RizuviDodizEdivededir_Setup_1.2.0.exe", source()},
      {host.base() + "old/RizuviDodizEdivededir_Setup_1.2.0.AppImage", source()},
      {host.base(), source()},
      {plain_http.package_base + "RizuviDodizEdivededir_Setup_1.2.0.AppImage", plain_http},
  };
  for (const auto& c : cases) {
    const auto installed = download_and_install_update(c.address, c.source);
    ASSERT_FALSE(installed) << c.address;
    EXPECT_EQ(installed.error(), "Update address refused: " + c.address);
  }
  // A build without an update host.
  const std::vector<std::string> without_host{"/products/RizuviDodizEdivededir_Setup_1.2.0.AppImage",
                                              host.base() + "RizuviDodizEdivededir_Setup_1.2.0.AppImage"};
  for (const auto& address : without_host) {
    const auto installed = download_and_install_update(address, install_source({}));
    ASSERT_FALSE(installed) << address;
    EXPECT_EQ(installed.error(), "Updates are not available in this build");
  }
  // Checked once after both loops, so a single request or leftover folder from one of the nine
  // attempts would show.
  EXPECT_TRUE(host.requested().empty());
  EXPECT_TRUE(fs::is_empty(temp.path()));
}

TEST_F(UpdateInstall, MissingPackageIsAnHttpFailureAndNothingIsWritten) {
  const auto installed = download_and_install_update(host.base() + "RizuviDodizEdivededir_Setup_9.0.0.AppImage", source());
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "Download failed with HTTP 404 Not Found");
  EXPECT_TRUE(fs::is_empty(temp.path()));
}

TEST_F(UpdateInstall, UnverifiedPackagesAreSavedButNeverStarted) {
  const std::string name = "RizuviDodizEdivededir_Setup_1.2.0.AppImage";
  const auto with_key = source();
  auto without_key = with_key;
  // Only the key differs from the working source, so the failure can come from nothing else.
  without_key.publisher_key.clear();
  struct Case {
    std::string what;
    const Publisher* signer;
    InstallSource source;
    std::string reason;
  };
  const std::vector<Case> cases{
      {"unsigned", nullptr, with_key, "Signature download failed with HTTP 404 Not Found"},
      {"another publisher", &stranger, with_key, "the package is not signed by the publisher"},
      {"no publisher key", &maker, without_key, "no publisher key is configured"},
  };
  for (const auto& c : cases) {
    host.forget("/products/" + name + ".sig");
    publish(name, package(), c.signer);
    // The rounds share one temp folder, so the count grows from 0 to 3 and each round is measured
    // against its own start.
    const auto before = saved(name).size();
    const auto installed = download_and_install_update(host.base() + name, c.source);
    ASSERT_FALSE(installed) << c.what;
    EXPECT_EQ(installed.error(), "Update package signature check failed: " + c.reason) << c.what;
    EXPECT_EQ(saved(name).size(), before + 1) << c.what;
  }
  // A signature over other bytes does not cover the package.
  host.serve("/products/" + name, package());
  // The key is the right one here; only the signed bytes differ from those served.
  host.serve("/products/" + name + ".sig", maker.sign(dir, package() + "tampered"));
  EXPECT_FALSE(download_and_install_update(host.base() + name, with_key));
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(UpdateInstall, AnAnswerRedirectedAwayFromHttpsIsRefused) {
  const std::string name = "RizuviDodizEdivededir_Setup_1.2.0.AppImage";
  const std::string path = "/products/" + name;
  // The same signed package over plain http, where anyone on the way could have swapped it.
  const auto bytes = package();
  const auto signature = maker.sign(dir, bytes);
  vd::test::LoopbackServer plain;
  // The handler refers to the bytes and signature by reference; both are declared before the
  // server and so outlive it.
  plain.routes().Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.path.ends_with(".sig") ? signature : bytes, "application/octet-stream");
  });
  plain.start();
  struct Case {
    std::string redirected;
    std::string error;
  };
  // A redirected package is refused before it is saved. A redirected signature is met later, so
  // the same refusal arrives wrapped in the signature check's message.
  const std::vector<Case> cases{
      {path, "Update download refused: redirected away from https"},
      {path + ".sig", "Update package signature check failed: Update download refused: redirected away from https"},
  };
  for (const auto& c : cases) {
    // Clears the redirect of the previous round, so that the second round gets its package over
    // https and reaches the signature.
    host.forget(path);
    host.forget(path + ".sig");
    publish(name, bytes, &maker);
    host.redirect(c.redirected, plain.url(c.redirected));
    const auto installed = download_and_install_update(host.base() + name, source());
    ASSERT_FALSE(installed) << c.redirected;
    EXPECT_EQ(installed.error(), c.error);
  }
  EXPECT_EQ(saved(name).size(), 1U) << "only the package whose signature was redirected was saved";
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(UpdateInstall, ASignatureAnswerThatNeverEndsIsRefusedAfterAFewKiB) {
  const std::string name = "RizuviDodizEdivededir_Setup_1.2.0.AppImage";
  publish(name, package(), nullptr);
  host.serve_endless("/products/" + name + ".sig");
  auto limited = source();
  // Only so that an unbounded read would end within the test too.
  limited.client.total_timeout = std::chrono::seconds(20);
  const auto installed = download_and_install_update(host.base() + name, limited);
  ASSERT_FALSE(installed);
  // The exact text matters: it proves the size limit ended the read, not the timeout.
  EXPECT_EQ(installed.error(),
            "Update package signature check failed: Signature download refused: the answer is longer than 4096 bytes");
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(UpdateInstall, PackageThatCannotRunHereIsAStartFailure) {
  // A Windows executable's first bytes: signed and saved, but this system cannot execute it.
  const std::string windows_program = "MZ\x90" + std::string(64, '\0');
  publish("RizuviDodizEdivededir_Setup_1.2.0.AppImage", windows_program, &maker);
  const auto installer = download_and_install_update(host.base() + "RizuviDodizEdivededir_Setup_1.2.0.AppImage", source());
  ASSERT_FALSE(installer);
  // Only the start is compared, since the rest is a variable reason. The file name selects the
  // wording: with "_Setup_" it is an installer, without it a portable update.
  EXPECT_TRUE(installer.error().starts_with("Failed to start installer: ")) << installer.error();
  publish("RizuviDodizEdivededir.AppImage", windows_program, &maker);
  const auto portable = download_and_install_update(host.base() + "RizuviDodizEdivededir.AppImage", source());
  ASSERT_FALSE(portable);
  EXPECT_TRUE(portable.error().starts_with("Failed to start portable update: ")) << portable.error();
}

}  // namespace
}  // namespace vd::update
