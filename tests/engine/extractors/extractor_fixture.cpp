/*
 * Backs the extractor tests with a local web server whose answers a test can set, and with an
 * environment in which no real yt-dlp is found.
 */
#include "extractor_fixture.h"

#include <filesystem>

#include "platform/folders.h"
#include "support/source_files.h"

namespace vd::engine::extractors {

std::string fixture(std::string_view name) {
  return test::source_text(std::filesystem::path("tests/engine/extractors/fixtures") / name);
}

// The catch-all route looks up answers_ when a request arrives, so put() also works after the
// server has started. The handler runs on the server's threads, hence the lock it shares with the
// accessors. Headers and count are recorded before the lookup, so a 404 counts as a request too.
PageHost::PageHost() {
  server_.routes().Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
    std::lock_guard lock(mutex_);
    last_headers_ = request.headers;
    ++requests_;
    const auto found = answers_.find(request.path);
    if (found == answers_.end()) {
      response.status = 404;
      return;
    }
    response.status = found->second.status;
    response.set_content(found->second.body, found->second.content_type);
  });
  server_.start();
}

void PageHost::put(const std::string& path, std::string body, std::string content_type, int status) {
  std::lock_guard lock(mutex_);
  answers_[path] = Answer{std::move(body), std::move(content_type), status};
}

std::optional<std::string> PageHost::last_header(const std::string& name) {
  std::lock_guard lock(mutex_);
  const auto found = last_headers_.find(name);
  if (found == last_headers_.end()) {
    return std::nullopt;
  }
  return found->second;
}

int PageHost::requests() {
  std::lock_guard lock(mutex_);
  return requests_;
}

// PATH becomes one empty folder, which hides any yt-dlp installed on the machine.
ExtractorTest::ExtractorTest() {
  std::filesystem::create_directories(dir_ / "bin");
  platform::override_exe_dir_for_testing(dir_.path());
  env_.set("PATH", (dir_ / "bin").string());
}

// The override outlives the fixture object unless it is cleared, and would then point later tests
// at a deleted folder.
ExtractorTest::~ExtractorTest() { platform::override_exe_dir_for_testing({}); }

void ExtractorTest::install_ytdlp() { test::write_file(dir_ / "3rd" / "yt-dlp" / "yt-dlp", "#!/bin/sh\n"); }

}  // namespace vd::engine::extractors
