/*
 * Each request first goes to plan_answer, which under the mutex records it and copies the file's
 * content pointer and behaviour into an Answer. From that copy serve picks the status, headers and
 * byte span, and httplib then calls write_piece again and again for the body. Since the copy is
 * fixed, change() affects later requests and not a body already under way. A stalled body waits on
 * the condition variable that the destructor signals, and tests wait on the same one to learn of
 * the stall.
 */
#include "support/range_file_server.h"

#include <algorithm>
#include <charconv>
#include <thread>

namespace vd::test {

namespace {

struct AskedRange {
  std::uint64_t first = 0;
  std::optional<std::uint64_t> last;
};

// "bytes=100-199" gives 100 and 199, and "bytes=100-" leaves `last` empty. Another unit, a missing
// dash or a list such as "bytes=0-1,5-6", which stops at the comma, gives nullopt, and serve then
// sends the whole file.
std::optional<AskedRange> parse_range(std::string_view value) {
  if (!value.starts_with("bytes=")) {
    return std::nullopt;
  }
  value.remove_prefix(6);
  AskedRange range;
  const auto dash = value.find('-');
  if (dash == std::string_view::npos ||
      std::from_chars(value.data(), value.data() + dash, range.first).ptr != value.data() + dash) {
    return std::nullopt;
  }
  const auto last = value.substr(dash + 1);
  if (!last.empty()) {
    std::uint64_t end = 0;
    if (std::from_chars(last.data(), last.data() + last.size(), end).ptr != last.data() + last.size()) {
      return std::nullopt;
    }
    range.last = end;
  }
  return range;
}

}  // namespace

struct RangeFileServer::Answer {
  std::shared_ptr<const std::string> content;
  std::uint64_t start = 0;
  std::uint64_t length = 0;
  // This and `stall` count bytes of the body, not positions in the file: for a range from 1000, a
  // drop of 50 cuts before file byte 1050.
  std::optional<std::uint64_t> drop;
  std::optional<std::uint64_t> stall;
  std::size_t piece = 0;
  std::chrono::microseconds pace{0};
  bool chunked = false;
  FileBehaviour behaviour;
};

RangeFileServer::RangeFileServer() {
  server_.routes().Get("/files/(.+)", [this](const httplib::Request& request, httplib::Response& response) {
    serve(request, response, request.matches[1]);
  });
  server_.routes().Get("/hop/(\\d+)/(.+)", [this](const httplib::Request& request, httplib::Response& response) {
    const int hops = std::stoi(request.matches[1]);
    const std::string name = request.matches[2];
    // For three hops the client goes from /hop/3/a to /hop/2/a, /hop/1/a and then /files/a.
    response.set_redirect(hops > 1 ? "/hop/" + std::to_string(hops - 1) + "/" + name : "/files/" + name);
  });
  // httplib announces byte ranges on every HEAD by itself; this server announces only what it is told to.
  server_.routes().set_post_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
    // serve sets X-Accept-Ranges-Set as a private mark that the announcement is its own; the mark
    // is removed below, so clients do not see it.
    if (request.method == "HEAD" && !response.has_header("X-Accept-Ranges-Set")) {
      response.headers.erase("Accept-Ranges");
    }
    response.headers.erase("X-Accept-Ranges-Set");
  });
  server_.start();
}

RangeFileServer::~RangeFileServer() {
  {
    std::lock_guard lock(mutex_);
    // Set under the lock so that stall() cannot miss it between its test and its wait. This body
    // runs before the members are destroyed, so stalled handlers are let go while the mutex and
    // the condition variable still exist.
    stopping_ = true;
  }
  changed_.notify_all();
}

void RangeFileServer::add_file(const std::string& name, std::string content, FileBehaviour behaviour) {
  std::lock_guard lock(mutex_);
  // Adding a name again starts its record over: the requests, the sent bytes and the stall count
  // go back to nothing.
  files_[name] = ServedFile{std::make_shared<const std::string>(std::move(content)), std::move(behaviour), {}, 0, 0};
}

void RangeFileServer::change(const std::string& name, const std::function<void(FileBehaviour&)>& edit) {
  std::lock_guard lock(mutex_);
  // The edit runs with the mutex held, so it must not call methods of this server that lock it. An
  // unknown name throws std::out_of_range.
  edit(files_.at(name).behaviour);
}

std::string RangeFileServer::url(std::string_view name) const {
  return server_.url("/files/" + std::string(name));
}

std::string RangeFileServer::redirect_url(int hops, std::string_view name) const {
  return server_.url("/hop/" + std::to_string(hops) + "/" + std::string(name));
}

std::vector<ServedRequest> RangeFileServer::requests(const std::string& name) const {
  std::lock_guard lock(mutex_);
  return files_.at(name).requests;
}

std::uint64_t RangeFileServer::body_bytes_sent(const std::string& name) const {
  std::lock_guard lock(mutex_);
  return files_.at(name).sent;
}

bool RangeFileServer::wait_until_stalled(const std::string& name, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // stall() only raises the count, so a body that stalled before this call is seen at once.
  return changed_.wait_for(lock, limit, [&] { return files_.at(name).stalled > 0; });
}

void RangeFileServer::stall(const std::string& name) {
  std::unique_lock lock(mutex_);
  ++files_.at(name).stalled;
  changed_.notify_all();
  // The wait gives up the mutex, so other requests are still served while this handler is held.
  changed_.wait(lock, [this] { return stopping_; });
}

std::optional<RangeFileServer::Answer> RangeFileServer::plan_answer(const httplib::Request& request,
                                                                     const std::string& name) {
  std::lock_guard lock(mutex_);
  const auto found = files_.find(name);
  if (found == files_.end()) {
    return std::nullopt;
  }
  auto& file = found->second;
  auto& behaviour = file.behaviour;
  file.requests.push_back(
      {request.method, request.get_header_value("Range"), request.get_header_value("If-Range"), request.headers});

  Answer answer;
  answer.content = file.content;
  answer.length = file.content->size();
  answer.stall = behaviour.stall_after;
  answer.piece = behaviour.piece;
  answer.pace = behaviour.pace;
  answer.chunked = !behaviour.send_length;
  answer.behaviour = behaviour;
  // With {100, 50} the first GET is cut after 100 bytes, the second after 50, and the third runs
  // to its end. A HEAD takes no value.
  if (request.method == "GET" && !behaviour.drop_after.empty()) {
    answer.drop = behaviour.drop_after.front();
    behaviour.drop_after.pop_front();
  }
  return answer;
}

void RangeFileServer::serve(const httplib::Request& request, httplib::Response& response, const std::string& name) {
  // httplib would cut the body to the asked range on its own; this server decides what it sends.
  const_cast<httplib::Request&>(request).ranges.clear();
  auto planned = plan_answer(request, name);
  if (!planned) {
    response.status = 404;
    return;
  }
  auto& answer = *planned;
  const auto& behaviour = answer.behaviour;
  const std::uint64_t size = answer.content->size();
  if (!behaviour.accept_ranges.empty()) {
    response.set_header("Accept-Ranges", behaviour.accept_ranges);
    response.set_header("X-Accept-Ranges-Set", "1");
  }
  // An etag of v1 and client port 40000 give "v1-40000" with quotes added here; a plain etag goes
  // out as it stands and must bring its own quotes.
  const std::string etag = behaviour.etag_per_connection
                               ? "\"" + behaviour.etag + "-" + std::to_string(request.remote_port) + "\""
                               : behaviour.etag;
  if (!etag.empty()) {
    response.set_header("ETag", etag);
  }
  if (!behaviour.last_modified.empty()) {
    response.set_header("Last-Modified", behaviour.last_modified);
  }
  response.status = 200;
  if (request.method == "HEAD") {
    response.status = behaviour.head_status;
  } else if (const auto asked = parse_range(request.get_header_value("Range")); asked && !behaviour.ignore_ranges) {
    const auto if_range = request.get_header_value("If-Range");
    const bool current = if_range.empty() || if_range == etag || if_range == behaviour.last_modified ||
                         behaviour.ignore_if_range;
    if (asked->first >= size) {
      response.status = 416;
      response.set_header("Content-Range", "bytes */" + std::to_string(size));
      response.set_content("", "text/plain");
      return;
    }
    // A stale If-Range skips this block and leaves the 200 with the whole file, so the client
    // starts over instead of joining two versions.
    if (current) {
      // For 1000 bytes, a request for 300-5000 and an alignment of 256, `last` becomes 999,
      // `start` 256 and the length 744.
      const auto last = behaviour.ignore_range_end ? size - 1 : std::min(asked->last.value_or(size - 1), size - 1);
      answer.start = behaviour.range_align ? asked->first / *behaviour.range_align * *behaviour.range_align
                                           : asked->first;
      answer.length = last - answer.start + 1;
      response.status = 206;
      response.set_header("Content-Range",
                          "bytes " + std::to_string(answer.start) + "-" + std::to_string(last) + "/" +
                              std::to_string(size));
    }
  }

  // httplib calls this after serve has returned, so the answer is captured by value; its shared
  // pointer keeps the content alive.
  auto provide = [this, name, answer](std::uint64_t offset, httplib::DataSink& sink) {
    return write_piece(name, answer, offset, sink);
  };
  if (answer.chunked) {
    response.set_chunked_content_provider(behaviour.content_type, [provide](std::size_t offset,
                                                                               httplib::DataSink& sink) {
      return provide(offset, sink);
    });
  } else {
    response.set_content_provider(answer.length, behaviour.content_type,
                                  [provide](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                    return provide(offset, sink);
                                  });
  }
}

bool RangeFileServer::write_piece(const std::string& name, const Answer& answer, std::uint64_t offset,
                                  httplib::DataSink& sink) {
  // Comes before the drop and stall tests, so a limit at or past the body's length has no effect.
  // done() is what ends a chunked body.
  if (offset >= answer.length) {
    sink.done();
    return true;
  }
  if (answer.drop && offset >= *answer.drop) {
    return false;
  }
  if (answer.stall && offset >= *answer.stall) {
    stall(name);
    return false;
  }
  // The piece is cut to land exactly on the limit: with 65536 a piece and a drop at 100000, the
  // writes are 65536 and 34464 bytes, and the next call returns false, which ends the connection.
  auto count = std::min<std::uint64_t>(answer.piece, answer.length - offset);
  if (answer.drop) {
    count = std::min(count, *answer.drop - offset);
  }
  if (answer.stall) {
    count = std::min(count, *answer.stall - offset);
  }
  if (!sink.write(answer.content->data() + answer.start + offset, count)) {
    return false;
  }
  {
    std::lock_guard lock(mutex_);
    files_.at(name).sent += count;
  }
  if (answer.pace.count() > 0) {
    std::this_thread::sleep_for(answer.pace);
  }
  return true;
}

}  // namespace vd::test
