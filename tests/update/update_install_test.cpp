#include "update/update_install.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "platform/process.h"
#include "support/temp_dir.h"

namespace vd::update {
namespace {

namespace fs = std::filesystem;

// Runs the openssl tool; the test fails when it does.
void openssl(std::vector<std::string> args) {
  platform::Command command{.program = "openssl", .args = std::move(args)};
  const auto run = platform::run_and_capture(command);
  ASSERT_TRUE(run) << run.error().message();
  ASSERT_TRUE(run->status.success()) << run->err;
}

// The maker's package host on loopback, over https with a certificate made for the test. Files are served from
// a map by path; every request path is recorded.
class PackageHost {
 public:
  explicit PackageHost(const vd::test::TempDir& dir)
      : cert_(dir / "host-cert.pem"), key_(dir / "host-key.pem"), server_(make_server(cert_, key_)) {
    server_->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      const std::lock_guard lock(mutex_);
      requested_.push_back(req.path);
      const auto found = files_.find(req.path);
      if (found == files_.end()) {
        res.status = 404;
        return;
      }
      res.set_content(found->second, "application/octet-stream");
    });
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
  }
  PackageHost(const PackageHost&) = delete;
  PackageHost& operator=(const PackageHost&) = delete;
  ~PackageHost() {
    while (!server_->is_running()) std::this_thread::yield();
    server_->stop();
    thread_.join();
  }

  void serve(const std::string& path, std::string bytes) {
    const std::lock_guard lock(mutex_);
    files_[path] = std::move(bytes);
  }
  void forget(const std::string& path) {
    const std::lock_guard lock(mutex_);
    files_.erase(path);
  }
  [[nodiscard]] std::vector<std::string> requested() const {
    const std::lock_guard lock(mutex_);
    return requested_;
  }
  [[nodiscard]] std::string base() const { return "https://127.0.0.1:" + std::to_string(port_) + "/products/"; }
  [[nodiscard]] const fs::path& certificate() const { return cert_; }

 private:
  static std::unique_ptr<httplib::SSLServer> make_server(const fs::path& cert, const fs::path& key) {
    openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "1",
             "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key.string(), "-out",
             cert.string()});
    return std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
  }

  fs::path cert_;
  fs::path key_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::map<std::string, std::string> files_;
  std::vector<std::string> requested_;
};

// A publisher key pair made with the openssl tool.
struct Publisher {
  fs::path private_key;
  fs::path public_key;

  Publisher(const vd::test::TempDir& dir, const std::string& name)
      : private_key(dir / (name + "-private.pem")), public_key(dir / (name + "-public.pem")) {
    openssl({"genpkey", "-algorithm", "ed25519", "-out", private_key.string()});
    openssl({"pkey", "-in", private_key.string(), "-pubout", "-out", public_key.string()});
  }

  [[nodiscard]] std::string sign(const vd::test::TempDir& dir, const std::string& bytes) const {
    vd::test::write_file(dir / "to-sign", bytes);
    openssl({"pkeyutl", "-sign", "-rawin", "-inkey", private_key.string(), "-in", (dir / "to-sign").string(), "-out",
             (dir / "signature").string()});
    return vd::test::read_file(dir / "signature");
  }
};

class UpdateInstall : public ::testing::Test {
 protected:
  vd::test::TempDir dir;
  vd::test::TempDir downloads;
  PackageHost host{dir};
  Publisher maker{dir, "maker"};
  Publisher stranger{dir, "stranger"};
  fs::path marker = dir / "started-with";

  [[nodiscard]] InstallSource source() const {
    InstallSource source;
    source.package_base = host.base();
    source.publisher_key = maker.public_key;
    source.download_folder = downloads.path();
    source.client.total_timeout = std::chrono::seconds(600);
    source.client.ca_file = host.certificate();
    return source;
  }

  // A package that records the arguments it was started with, one a line, in the marker file.
  [[nodiscard]] std::string package() const {
    return "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + marker.string() + ".tmp'\nmv '" + marker.string() + ".tmp' '" +
           marker.string() + "'\n";
  }

  void publish(const std::string& name, const std::string& bytes, const Publisher* signer) {
    host.serve("/products/" + name, bytes);
    if (signer) host.serve("/products/" + name + ".sig", signer->sign(dir, bytes));
  }

  // The started package's arguments, waited for with a hang guard.
  [[nodiscard]] std::optional<std::string> started_with() const {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::exists(marker)) {
      if (std::chrono::steady_clock::now() > give_up) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return vd::test::read_file(marker);
  }
};

TEST_F(UpdateInstall, SignedPackagesAreSavedAndStartedWithTheirArguments) {
  struct Case {
    std::string name;
    std::string arguments;
  };
  const std::vector<Case> cases{
      {"RizuviDodizEdivededir_Setup_1.2.0.exe", "/VERYSILENT\n/SUPPRESSMSGBOXES\n/NORESTART\n/CLOSEAPPLICATIONS\n"},
      {"STREVODOWNLOADER_SETUP_2.0.0.EXE", "/VERYSILENT\n/SUPPRESSMSGBOXES\n/NORESTART\n/CLOSEAPPLICATIONS\n"},
      {"RizuviDodizEdivededir.exe", "\n"},
      {"RizuviDodizEdivededir_1.3.0.exe", "\n"},
  };
  for (const auto& c : cases) {
    fs::remove(marker);
    publish(c.name, package(), &maker);
    const auto installed = download_and_install_update(host.base() + c.name, source());
    ASSERT_TRUE(installed) << c.name << ": " << installed.error();
    EXPECT_EQ(started_with(), c.arguments) << c.name;
    EXPECT_EQ(vd::test::read_file(downloads / c.name), package()) << c.name;
  }
}

TEST_F(UpdateInstall, EarlierDownloadOfTheSameNameIsReplaced) {
  const std::string name = "RizuviDodizEdivededir_Setup_1.2.0.exe";
  vd::test::write_file(downloads / name, "an older attempt, longer than the new package " + std::string(500, 'x'));
  publish(name, package(), &maker);
  ASSERT_TRUE(download_and_install_update(host.base() + name, source()));
  EXPECT_TRUE(started_with());
  EXPECT_EQ(vd::test::read_file(downloads / name), package());
}

TEST_F(UpdateInstall, AddressesOutsideTheHttpsPackageBaseAreRefusedBeforeAnyRequest) {
  publish("RizuviDodizEdivededir_Setup_1.2.0.exe", package(), &maker);
  auto plain_http = source();
  plain_http.package_base = "http" + host.base().substr(5);
  struct Case {
    std::string address;
    InstallSource source;
  };
  const std::vector<Case> cases{
      {"https://127.0.0.2:1/products/RizuviDodizEdivededir_Setup_1.2.0.exe", source()},
      {host.base() + "notes.txt", source()},
      {host.base() + "RizuviDodizEdivededir_Setup_beta.exe", source()},
      {host.base() + "old/RizuviDodizEdivededir_Setup_1.2.0.exe", source()},
      {host.base(), source()},
      {plain_http.package_base + "RizuviDodizEdivededir_Setup_1.2.0.exe", plain_http},
  };
  for (const auto& c : cases) {
    const auto installed = download_and_install_update(c.address, c.source);
    ASSERT_FALSE(installed) << c.address;
    EXPECT_EQ(installed.error(), "Update address refused: " + c.address);
  }
  EXPECT_TRUE(host.requested().empty());
  EXPECT_TRUE(fs::is_empty(downloads.path()));
}

TEST_F(UpdateInstall, MissingPackageIsAnHttpFailureAndNothingIsWritten) {
  const auto installed = download_and_install_update(host.base() + "RizuviDodizEdivededir_Setup_9.0.0.exe", source());
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "Download failed with HTTP 404 Not Found");
  EXPECT_TRUE(fs::is_empty(downloads.path()));
}

TEST_F(UpdateInstall, UnverifiedPackagesAreSavedButNeverStarted) {
  const std::string name = "RizuviDodizEdivededir_Setup_1.2.0.exe";
  auto without_key = source();
  without_key.publisher_key = dir / "absent.pem";
  struct Case {
    std::string what;
    const Publisher* signer;
    InstallSource source;
    std::string reason;
  };
  const std::vector<Case> cases{
      {"unsigned", nullptr, source(), "Signature download failed with HTTP 404 Not Found"},
      {"another publisher", &stranger, source(), "the package is not signed by the publisher"},
      {"no publisher key", &maker, without_key, "no publisher key at " + without_key.publisher_key.string()},
  };
  for (const auto& c : cases) {
    host.forget("/products/" + name + ".sig");
    publish(name, package(), c.signer);
    const auto installed = download_and_install_update(host.base() + name, c.source);
    ASSERT_FALSE(installed) << c.what;
    EXPECT_EQ(installed.error(), "Update package signature check failed: " + c.reason) << c.what;
    EXPECT_EQ(vd::test::read_file(downloads / name), package()) << c.what;
  }
  // A signature over other bytes does not cover the package.
  host.serve("/products/" + name, package());
  host.serve("/products/" + name + ".sig", maker.sign(dir, package() + "tampered"));
  EXPECT_FALSE(download_and_install_update(host.base() + name, source()));
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(UpdateInstall, PackageThatCannotRunHereIsAStartFailure) {
  // A Windows executable's first bytes: signed and saved, but this system cannot execute it.
  const std::string windows_program = "MZ\x90" + std::string(64, '\0');
  publish("RizuviDodizEdivededir_Setup_1.2.0.exe", windows_program, &maker);
  const auto installer = download_and_install_update(host.base() + "RizuviDodizEdivededir_Setup_1.2.0.exe", source());
  ASSERT_FALSE(installer);
  EXPECT_TRUE(installer.error().starts_with("Failed to start installer: ")) << installer.error();
  publish("RizuviDodizEdivededir.exe", windows_program, &maker);
  const auto portable = download_and_install_update(host.base() + "RizuviDodizEdivededir.exe", source());
  ASSERT_FALSE(portable);
  EXPECT_TRUE(portable.error().starts_with("Failed to start portable update: ")) << portable.error();
}

}  // namespace
}  // namespace vd::update
