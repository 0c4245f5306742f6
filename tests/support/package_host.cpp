/*
 * Runs an HTTPS server on loopback that answers with files, redirects or endless bodies, and makes
 * keys, signatures and scripts for package tests. The server runs on its own thread from
 * construction, so a mutex guards its tables and the request record, and tests may change answers
 * while it serves. Certificates, keys and signatures come from the openssl tool and are left in
 * the test's temporary folder.
 */
#include "support/package_host.h"

#include <gtest/gtest.h>

#include "platform/process.h"

namespace vd::test {

namespace fs = std::filesystem;

namespace {

// Runs the openssl tool; the test fails when it does.
void openssl(std::vector<std::string> args) {
  const platform::Command command{.program = "openssl", .args = std::move(args)};
  const auto run = platform::run_and_capture(command);
  // A fatal check returns from this function only; the caller goes on with whatever files exist.
  ASSERT_TRUE(run) << run.error().message();
  ASSERT_TRUE(run->status.success()) << run->err;
}

std::unique_ptr<httplib::SSLServer> make_server(const fs::path& cert, const fs::path& key) {
  // Clients match an IP address against the certificate's alternative names, hence the IP entry.
  // It is self-signed, so a client has to be given this certificate to accept the host.
  openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "1",
           "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key.string(), "-out",
           cert.string()});
  return std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
}

}  // namespace

// The certificate and key paths must be initialized before the server, whose creation writes and
// loads both files.
PackageHost::PackageHost(const TempDir& dir)
    : cert_(dir / "host-cert.pem"), key_(dir / "host-key.pem"), server_(make_server(cert_, key_)) {
  server_->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
    const std::lock_guard lock(mutex_);
    requested_.push_back(req.path);
    // A redirect wins over an endless body, and that over a file, so a redirect can be laid over a
    // served path.
    if (const auto target = redirects_.find(req.path); target != redirects_.end()) {
      res.set_redirect(target->second);
      return;
    }
    if (endless_.contains(req.path)) {
      // The provider never signals the end and sends 64 KiB blocks until a write fails, so the
      // client has to break off. It runs after the handler has released the lock and touches no
      // shared table.
      res.set_chunked_content_provider("application/octet-stream", [](std::size_t, httplib::DataSink& sink) {
        const std::string block(64 * 1024, 'x');
        return sink.write(block.data(), block.size());
      });
      return;
    }
    const auto found = files_.find(req.path);
    if (found == files_.end()) {
      res.status = 404;
      return;
    }
    res.set_content(found->second, "application/octet-stream");
  });
  // Binding before the thread starts means the port is known, and host() is valid, once
  // construction ends.
  port_ = server_->bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
}

// The server ignores a stop made before its accept loop runs, and the join would then never
// return; so it waits for the loop first.
PackageHost::~PackageHost() {
  while (!server_->is_running()) std::this_thread::yield();
  server_->stop();
  thread_.join();
}

void PackageHost::serve(const std::string& path, std::string bytes) {
  const std::lock_guard lock(mutex_);
  files_[path] = std::move(bytes);
}

void PackageHost::forget(const std::string& path) {
  const std::lock_guard lock(mutex_);
  // Clears all three tables, so the path answers 404 afterwards; requests already recorded stay.
  files_.erase(path);
  redirects_.erase(path);
  endless_.erase(path);
}

void PackageHost::redirect(const std::string& path, std::string location) {
  const std::lock_guard lock(mutex_);
  redirects_[path] = std::move(location);
}

void PackageHost::serve_endless(const std::string& path) {
  const std::lock_guard lock(mutex_);
  endless_.insert(path);
}

std::vector<std::string> PackageHost::requested() const {
  const std::lock_guard lock(mutex_);
  return requested_;
}

std::string PackageHost::host() const { return "https://127.0.0.1:" + std::to_string(port_); }

Publisher::Publisher(const TempDir& dir, const std::string& name)
    : private_key(dir / (name + "-private.pem")), public_key(dir / (name + "-public.pem")) {
  openssl({"genpkey", "-algorithm", "ed25519", "-out", private_key.string()});
  // Derives the public half from the file written just before, so the order matters.
  openssl({"pkey", "-in", private_key.string(), "-pubout", "-out", public_key.string()});
}

std::string Publisher::sign(const TempDir& dir, const std::string& bytes) const {
  write_file(dir / "to-sign", bytes);
  // Ed25519 signs the message itself and not a digest of it, which "-rawin" asks for. Both file
  // names are fixed, so each call overwrites the last one's, and calls sharing a folder must not
  // overlap.
  openssl({"pkeyutl", "-sign", "-rawin", "-inkey", private_key.string(), "-in", (dir / "to-sign").string(), "-out",
           (dir / "signature").string()});
  return read_file(dir / "signature");
}

std::string recording_package(const fs::path& marker) {
  // Writes to a ".tmp" file and renames it, so whoever waits for the marker never sees it half
  // written. The path stands in single quotes and must contain none itself.
  return "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + marker.string() + ".tmp'\nmv '" + marker.string() + ".tmp' '" +
         marker.string() + "'\n";
}

}  // namespace vd::test
