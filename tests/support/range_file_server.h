#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/loopback_server.h"

namespace vd::test {

// How the server treats one file; every switch can be changed while the server runs.
struct FileBehaviour {
  std::string accept_ranges = "bytes";  // the `Accept-Ranges` value; "" sends none
  int head_status = 200;                // HEAD answers with this status (and the file's length)
  bool send_length = true;              // false: no Content-Length anywhere, GET bodies are chunked
  std::string content_type = "application/octet-stream";
  std::string etag;                     // "" sends none
  std::string last_modified;            // "" sends none
  // Each connection names the file by its own strong ETag, `etag` followed by the client's port, as backends
  // that disagree do.
  bool etag_per_connection = false;
  bool ignore_if_range = false;         // a stale If-Range still gets its range
  bool ignore_ranges = false;           // 200 with the whole file to a Range request
  // A 206 that starts at the asked byte rounded down to a multiple of this; its Content-Range says so.
  std::optional<std::uint64_t> range_align;
  // A 206 that runs to the end of the file whatever end was asked.
  bool ignore_range_end = false;
  // Each GET takes the next value and closes its connection after that many body bytes.
  std::deque<std::uint64_t> drop_after;
  // Bodies stop after this many bytes until the server stops.
  std::optional<std::uint64_t> stall_after;
  std::size_t piece = 64 * 1024;    // bytes per write
  std::chrono::microseconds pace{0};  // pause after each write
};

struct ServedRequest {
  std::string method;
  std::string range;     // the Range header, "" when absent
  std::string if_range;  // the If-Range header, "" when absent
  httplib::Headers headers;
};

// A loopback server for download tests: serves files under "/files/{name}" with byte ranges, If-Range and
// the misbehaviour switches above, "/hop/{n}/{name}" redirects n times before reaching the file. It records
// every request and counts the body bytes it wrote per file.
class RangeFileServer {
 public:
  RangeFileServer();
  RangeFileServer(const RangeFileServer&) = delete;
  RangeFileServer& operator=(const RangeFileServer&) = delete;
  ~RangeFileServer();

  void add_file(const std::string& name, std::string content, FileBehaviour behaviour = {});
  void change(const std::string& name, const std::function<void(FileBehaviour&)>& edit);

  [[nodiscard]] std::string url(std::string_view name) const;
  [[nodiscard]] std::string redirect_url(int hops, std::string_view name) const;

  [[nodiscard]] std::vector<ServedRequest> requests(const std::string& name) const;
  [[nodiscard]] std::uint64_t body_bytes_sent(const std::string& name) const;
  // Connections accepted so far, for all files.
  [[nodiscard]] int connections() const { return server_.connections(); }
  // Waits until a body of `name` has stalled; false when none did within `limit`.
  [[nodiscard]] bool wait_until_stalled(const std::string& name, std::chrono::milliseconds limit);

 private:
  struct ServedFile {
    // Shared with the answers in flight, so a file replaced meanwhile stays whole for them.
    std::shared_ptr<const std::string> content;
    FileBehaviour behaviour;
    std::vector<ServedRequest> requests;
    std::uint64_t sent = 0;
    int stalled = 0;
  };
  struct Answer;

  void serve(const httplib::Request& request, httplib::Response& response, const std::string& name);
  std::optional<Answer> plan_answer(const httplib::Request& request, const std::string& name);
  bool write_piece(const std::string& name, const Answer& answer, std::uint64_t offset, httplib::DataSink& sink);
  void stall(const std::string& name);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, ServedFile> files_;
  bool stopping_ = false;
  LoopbackServer server_;
};

}  // namespace vd::test
