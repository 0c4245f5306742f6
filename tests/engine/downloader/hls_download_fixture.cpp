/*
 * Serves a folder over loopback HTTP and runs the HLS downloader against it, with PATH and the
 * application folder redirected so that a test decides which tools can be found. Server threads
 * record a request and its Referer under one mutex, then hold it, answer a set status or send the
 * file. Tests wait on the same condition variable, so they can act at the moment a request
 * arrives. Stalls and statuses should be set before the download that is to meet them.
 */
#include "engine/downloader/hls_download_fixture.h"

#include <algorithm>
#include <cstdlib>

#include "engine/downloader/hls_downloader.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "support/fake_tool.h"

namespace vd::engine::downloader {

namespace fs = std::filesystem;

HlsFileServer::HlsFileServer(fs::path root) : root_(std::move(root)) {
  server_.routes().Get(R"(/(.*))", [this](const httplib::Request& request, httplib::Response& response) {
    // The capture leaves out the leading slash, so the keys given to stall() and
    // answer_with_status() have none either.
    const std::string path = request.matches[1];
    std::unique_lock lock(mutex_);
    // Recorded before any stall, so that wait_for_request() also sees a request that is still
    // being held.
    requested_.push_back(path);
    referers_.push_back(request.get_header_value("Referer"));
    changed_.notify_all();
    if (stalled(path)) {
      // The wait gives up the mutex, so other requests and the test's own calls go on while this
      // one is held.
      changed_.wait(lock, [this] { return released_ || server_.stopping(); });
    }
    if (const auto status = statuses_.find(path); status != statuses_.end()) {
      response.status = status->second;
      response.set_content("<html>no such segment</html>", "text/html");
      return;
    }
    // The shared state is done with; reading the file outside the lock lets other requests run
    // beside it.
    lock.unlock();
    const auto file = root_ / path;
    std::error_code error;
    if (!fs::is_regular_file(file, error)) {
      response.status = 404;
      return;
    }
    const auto type = file.extension() == ".m3u8" ? "application/vnd.apple.mpegurl" : "video/mp2t";
    response.set_content(test::read_file(file), type);
  });
  // Started after the route is set. server_ is also the last member declared, so it is destroyed
  // before the state its handler uses.
  server_.start();
}

HlsFileServer::~HlsFileServer() { stop(); }

void HlsFileServer::stop() {
  // Held handlers must be woken first, because server_.stop() joins the threads they run on.
  release_stalls();
  server_.stop();
}

std::string HlsFileServer::url(std::string_view path) const { return server_.url("/" + std::string(path)); }

void HlsFileServer::answer_with_status(const std::string& path, int status) {
  std::scoped_lock lock(mutex_);
  statuses_[path] = status;
}

void HlsFileServer::stall(const std::string& path) {
  std::scoped_lock lock(mutex_);
  stalled_.insert(path);
}

void HlsFileServer::release_stalls() {
  std::scoped_lock lock(mutex_);
  // This is not set back to false, so a stall() added after a release holds nothing.
  released_ = true;
  changed_.notify_all();
}

bool HlsFileServer::wait_for_request(const std::string& path, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return std::ranges::find(requested_, path) != requested_.end(); });
}

bool HlsFileServer::wait_for_requests(std::string_view prefix, std::size_t count, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return count_under(prefix) >= count; });
}

std::size_t HlsFileServer::requests_under(std::string_view prefix) const {
  std::scoped_lock lock(mutex_);
  return count_under(prefix);
}

// The caller holds mutex_. The pattern "many/s*" matches "many/s12.ts" but not "many/index.m3u8";
// without the star the whole path must be equal.
bool HlsFileServer::stalled(const std::string& path) const {
  return std::ranges::any_of(stalled_, [&](const std::string& pattern) {
    return pattern.ends_with('*') ? path.starts_with(std::string_view(pattern).substr(0, pattern.size() - 1))
                                  : path == pattern;
  });
}

// Takes no lock of its own: the callers hold mutex_, which must not be locked twice by one thread.
std::size_t HlsFileServer::count_under(std::string_view prefix) const {
  return static_cast<std::size_t>(
      std::ranges::count_if(requested_, [&](const std::string& path) { return path.starts_with(prefix); }));
}

std::vector<std::string> HlsFileServer::requested() const {
  std::scoped_lock lock(mutex_);
  return requested_;
}

std::vector<std::string> HlsFileServer::referers() const {
  std::scoped_lock lock(mutex_);
  return referers_;
}

namespace {
const std::string& original_search_path() {
  // Read once, at the first call. The fixture's constructor makes that call before it replaces
  // PATH, so later calls still give the old value.
  static const std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "/usr/bin:/bin";
  return path;
}
}  // namespace

fs::path real_tool(const std::string& name) {
  std::string_view rest = original_search_path();
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const fs::path candidate = fs::path(rest.substr(0, colon)) / name;
    std::error_code error;
    if (fs::is_regular_file(candidate, error)) {
      return candidate;
    }
    // The last entry has no colon. Without this case npos + 1 would wrap to 0 and the loop would
    // try the same entry for ever.
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
  }
  ADD_FAILURE() << name << " is not on the search path";
  return name;
}

std::optional<double> probe_duration(const fs::path& file) {
  platform::Command command{
      .program = real_tool("ffprobe").string(),
      .args = {"-v", "error", "-show_entries", "format=duration", "-of", "default=nw=1:nk=1", file.string()}};
  const auto result = platform::run_and_capture(command);
  if (!result || !result->status.success()) {
    return std::nullopt;
  }
  try {
    // A text that is no number, or one out of range, makes stod throw, which counts as no
    // duration.
    return std::stod(result->out);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The quote and the space in the output folder's name make each download cope with a path that
// needs quoting.
HlsDownloadTest::HlsDownloadTest() : media_(root_ / "media"), downloads_(root_ / "Bob's downloads") {
  (void)original_search_path();
  fs::create_directories(media_);
  fs::create_directories(downloads_);
  fs::create_directories(root_ / "app");
  fs::create_directories(root_ / "bin");
  platform::override_exe_dir_for_testing(root_ / "app");
  use_no_ffmpeg();
}

HlsDownloadTest::~HlsDownloadTest() { platform::override_exe_dir_for_testing({}); }

void HlsDownloadTest::use_real_ffmpeg() { env_.set("PATH", original_search_path()); }

void HlsDownloadTest::use_no_ffmpeg() { env_.set("PATH", (root_ / "bin").string()); }

void HlsDownloadTest::use_fake_ffmpeg(std::string_view body) {
  // The script lies outside PATH, so it stays in place when PATH is changed later.
  test::write_script(root_ / "app" / "3rd" / "ffmpeg", "ffmpeg", body);
}

app::Result<fs::path> HlsDownloadTest::download(const std::string& url, const Options& options) {
  stream_.url = url;
  stream_.protocol = intelligence::StreamProtocol::Hls;
  stream_.ext = "m3u8";
  auto sink = std::make_shared<const ProgressCallback>(
      [this](double percent, std::uint64_t total, std::string_view speed, std::string_view eta) {
        // Locked because the downloader may report from its worker threads. Calls from several
        // downloads in one test pile up in the same list.
        std::scoped_lock lock(progress_mutex_);
        progress_.push_back({percent, total, std::string(speed), std::string(eta)});
      });
  const DirectDownloadRequest request{
      .stream = stream_,
      .output_dir = downloads_,
      .base_name = "clip",
      .quality = options.quality,
      .referer = options.referer,
      .proxy = options.proxy,
      .progress = sink,
      .cancel = options.cancel,
  };
  return download_hls(request);
}

std::vector<HlsProgressCall> HlsDownloadTest::progress_calls() const {
  std::scoped_lock lock(progress_mutex_);
  return progress_;
}

std::vector<std::string> HlsDownloadTest::folder_names() const {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(downloads_)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no set order.
  std::ranges::sort(names);
  return names;
}

}  // namespace vd::engine::downloader
