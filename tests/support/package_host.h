#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "support/temp_dir.h"

namespace vd::test {

// A package host on loopback over https, with a certificate made for the test in `dir`. Files are served from a
// map by path, and a path may instead redirect or answer a body that never ends; every request path is recorded.
class PackageHost {
 public:
  explicit PackageHost(const TempDir& dir);
  PackageHost(const PackageHost&) = delete;
  PackageHost& operator=(const PackageHost&) = delete;
  ~PackageHost();

  void serve(const std::string& path, std::string bytes);
  void forget(const std::string& path);
  // Answers `path` with a 302 to `location`.
  void redirect(const std::string& path, std::string location);
  // Answers `path` with a body that goes on until the client lets go.
  void serve_endless(const std::string& path);
  [[nodiscard]] std::vector<std::string> requested() const;
  // "https://127.0.0.1:<port>".
  [[nodiscard]] std::string host() const;
  // The host's "/products/".
  [[nodiscard]] std::string base() const { return host() + "/products/"; }
  // The certificate a client must trust to reach the host.
  [[nodiscard]] const std::filesystem::path& certificate() const { return cert_; }

 private:
  std::filesystem::path cert_;
  std::filesystem::path key_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::map<std::string, std::string> files_;
  std::map<std::string, std::string> redirects_;
  std::set<std::string> endless_;
  std::vector<std::string> requested_;
};

// An Ed25519 key pair made with the openssl tool in `dir`.
struct Publisher {
  std::filesystem::path private_key;
  std::filesystem::path public_key;

  Publisher(const TempDir& dir, const std::string& name);

  // The public key's PEM text.
  [[nodiscard]] std::string public_pem() const { return read_file(public_key); }
  // The detached signature (64 raw bytes) of `bytes`.
  [[nodiscard]] std::string sign(const TempDir& dir, const std::string& bytes) const;
};

// A package that writes the arguments it was started with, one a line, to `marker` (through a temporary name, so
// the marker appears complete).
[[nodiscard]] std::string recording_package(const std::filesystem::path& marker);

}  // namespace vd::test
