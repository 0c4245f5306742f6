#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "engine/intelligence/extract_context.h"
#include "support/loopback_server.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace vd::engine::extractors {

// The text of a hand-made page under tests/engine/extractors/fixtures/.
[[nodiscard]] std::string fixture(std::string_view name);

// A loopback server that answers each path with what the test put there (404 elsewhere) and keeps the headers
// of the last request.
class PageHost {
 public:
  PageHost();

  void put(const std::string& path, std::string body, std::string content_type = "text/html; charset=utf-8",
           int status = 200);
  [[nodiscard]] std::string url(std::string_view path) const { return server_.url(path); }
  [[nodiscard]] std::optional<std::string> last_header(const std::string& name);
  // Requests answered so far, and the connections they came over.
  [[nodiscard]] int requests();
  [[nodiscard]] int connections() const { return server_.connections(); }

 private:
  struct Answer {
    std::string body;
    std::string content_type;
    int status = 200;
  };

  test::LoopbackServer server_;
  std::mutex mutex_;
  std::map<std::string, Answer> answers_;
  httplib::Headers last_headers_;
  int requests_ = 0;
};

// Runs each extractor test with a tools folder of its own and an empty search path, so yt-dlp is unavailable
// unless the test installs a stand-in.
class ExtractorTest : public testing::Test {
 protected:
  ExtractorTest();
  ~ExtractorTest() override;

  // Puts a file where yt-dlp is looked for first; its presence alone makes yt-dlp count as available.
  void install_ytdlp();

  test::TempDir dir_;
  test::ScopedEnv env_;
  PageHost host_;
  intelligence::ExtractContext context_;
};

}  // namespace vd::engine::extractors
