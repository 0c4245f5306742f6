/*
 * Copies cookies from a web view into a Netscape cookie file. An export reads the view, turns
 * usable cookies into rows, keeps the first row per domain, name and path within the accepted
 * domains, and replaces the file by a rename. Both ways of asking for an export share one static
 * gate: a caller that finds it free starts the export at once, while others gather behind a single
 * waiting export. The mutex guards the gate's slots but is not held while an export reads and
 * writes.
 */
#include "engine/browser/probe_cookies.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <unordered_set>

#include "app/locale.h"
#include "app/logging.h"
#include "engine/browser/youtube_hosts.h"
#include "platform/ascii.h"
#include "platform/white_space.h"

namespace vd::engine::browser {

namespace {

constexpr std::string_view kTarget = log::targets::kCookies;
constexpr std::chrono::seconds kExportWait{90};
// A waiting caller wakes at least this often to look at its own token, which nothing here ties to
// the condition variable.
constexpr std::chrono::milliseconds kLockSlice{100};

struct CookieRead {
  std::string_view url;
  std::string_view host_hint;
};

constexpr std::array<CookieRead, 4> kSiteReads{{
    {"https://www.youtube.com/", kYoutubeSite},
    {"https://youtube.com/", kYoutubeSite},
    {"https://www.google.com/", kGoogleSite},
    {"https://accounts.google.com/", kGoogleSite},
}};

constexpr std::array<std::string_view, 5> kYoutubeCookieDomains{kYoutubeSite, kYoutubeShortLinks, kYoutubeEmbedding,
                                                                kYoutubeVideoCdn, kGoogleSite};
// The accepted domains without the short-link one, which therefore matches only exactly.
constexpr std::array<std::string_view, 4> kDomainsWithSubdomains{kYoutubeSite, kYoutubeEmbedding, kYoutubeVideoCdn,
                                                                 kGoogleSite};

constexpr std::array<std::string_view, 5> kSignInNames{"SID", "HSID", "SSID", "SAPISID", "LOGIN_INFO"};
constexpr std::array<std::string_view, 2> kSignInPrefixes{"__SECURE-1PSID", "__SECURE-3PSID"};

bool breaks_lines(std::string_view field) { return field.find_first_of("\t\r\n") != std::string_view::npos; }

// For text made only of dots the search gives npos, which min() turns into the size, so the result
// is empty and substr() does not throw.
std::string_view strip_leading_dots(std::string_view text) {
  return text.substr(std::min(text.find_first_not_of('.'), text.size()));
}

// Gives dotted domains a leading '.', so "a.com" and ".a.com" both become ".a.com", while a name
// without an inner dot, such as "localhost", stays bare. An empty domain falls through to the
// hint.
std::optional<std::string> row_domain(const WebCookie& cookie, std::optional<std::string_view> host_hint) {
  if (cookie.domain) {
    std::string_view domain = *cookie.domain;
    if (domain.starts_with('.')) {
      domain.remove_prefix(1);
    }
    domain = platform::trim_white_space(domain);
    if (!domain.empty()) {
      if (domain.starts_with('.') || domain.find('.') == std::string_view::npos) {
        return std::string(domain);
      }
      return "." + std::string(domain);
    }
  }
  if (host_hint) {
    return "." + std::string(strip_leading_dots(*host_hint));
  }
  return std::nullopt;
}

// Compares in upper case, which is why the lists are written that way. The prefixes also match
// longer names, so "__Secure-1PSIDTS" counts.
bool is_sign_in_marker(std::string_view name) {
  std::string upper(name);
  std::ranges::transform(upper, upper.begin(), [](char c) { return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c; });
  return std::ranges::find(kSignInNames, upper) != kSignInNames.end() ||
         std::ranges::any_of(kSignInPrefixes, [&](std::string_view prefix) { return upper.starts_with(prefix); });
}

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

app::AppError write_error(int error) { return app::AppError::other(fmt::format("Failed to write cookies: {}", std::strerror(error))); }

// write() may take only part of the text, so the loop drops what was written and goes on with the
// rest; a call interrupted by a signal is repeated.
app::Status write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written < 0) {
      return app::fail(write_error(errno));
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

// Writes the whole text into a fresh temporary file beside `path` (mode 0600 from mkstemp), flushed to disk.
app::Result<std::string> write_temporary(const std::filesystem::path& path, std::string_view text) {
  // Placed beside the target so that the later rename stays in the same folder; mkostemp()
  // replaces the six X's in this string with the name it chose.
  std::string temporary = path.string() + ".XXXXXX";
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) {
    return app::fail(write_error(errno));
  }
  auto written = write_all(fd, text);
  if (written && ::fsync(fd) != 0) {
    written = app::fail(write_error(errno));
  }
  // The descriptor is closed whether or not the write succeeded, but a close error is reported
  // only when no earlier error is held.
  if (::close(fd) != 0 && written) {
    written = app::fail(write_error(errno));
  }
  if (!written) {
    ::unlink(temporary.c_str());
    return app::fail(std::move(written).error());
  }
  return temporary;
}

std::optional<std::filesystem::path> existing_export(const std::filesystem::path& path) {
  std::error_code error;
  if (std::filesystem::exists(path, error)) {
    return path;
  }
  return std::nullopt;
}

std::vector<NetscapeCookieRow> youtube_rows(const std::vector<HintedCookie>& cookies) {
  const std::int64_t now = unix_now();
  std::vector<NetscapeCookieRow> rows;
  std::unordered_set<std::string> kept;
  // The read of all cookies comes first in the list, so its copy wins over one found again by a
  // site read. "a.com" and ".a.com" count as the same domain, since the row already carries the
  // dot.
  for (const auto& [hint, cookie] : cookies) {
    auto row = cookie_to_netscape_row(cookie, hint, now);
    if (!row || !is_youtube_cookie_domain(row->domain)) {
      continue;
    }
    // Rows hold no tab, so the joined triple is unambiguous.
    if (kept.insert(row->domain + '\t' + row->name + '\t' + row->path).second) {
      rows.push_back(std::move(*row));
    }
  }
  return rows;
}

}  // namespace

std::optional<NetscapeCookieRow> cookie_to_netscape_row(const WebCookie& cookie,
                                                        std::optional<std::string_view> host_hint, std::int64_t now) {
  if (cookie.name.empty()) {
    return std::nullopt;
  }
  auto domain = row_domain(cookie, host_hint);
  if (!domain) {
    return std::nullopt;
  }
  // Missing attributes get defaults: path "/", secure, not HTTP-only. An expiry that is absent,
  // zero or negative becomes now + 604,800, so with now at 1,000,000 the row expires at 1,604,800.
  NetscapeCookieRow row{
      .domain = std::move(*domain),
      .path = cookie.path.value_or("/"),
      .name = cookie.name,
      .value = cookie.value,
      .secure = cookie.secure.value_or(true),
      .http_only = cookie.http_only.value_or(false),
      .expires = cookie.expires && *cookie.expires > 0 ? *cookie.expires : now + kSessionCookieLifetimeSeconds,
  };
  if (breaks_lines(row.domain) || breaks_lines(row.path) || breaks_lines(row.name) || breaks_lines(row.value)) {
    return std::nullopt;
  }
  return row;
}

bool is_youtube_cookie_domain(std::string_view domain) {
  const std::string host = platform::ascii_lower(strip_leading_dots(domain));
  if (host.empty()) {
    return false;
  }
  if (std::ranges::find(kYoutubeCookieDomains, host) != kYoutubeCookieDomains.end()) {
    return true;
  }
  return std::ranges::any_of(kDomainsWithSubdomains, [&](std::string_view parent) {
    return host.size() > parent.size() + 1 && host.ends_with(parent) && host[host.size() - parent.size() - 1] == '.';
  });
}

std::string netscape_cookie_text(std::span<const NetscapeCookieRow> rows) {
  std::string text = "# Netscape HTTP Cookie File\n# RizuviDodizEdivededir probe export\n";
  for (const auto& row : rows) {
    const std::string_view domain = platform::trim_white_space(row.domain);
    if (row.name.empty() || domain.empty()) {
      continue;
    }
    // The second field follows from the domain's leading dot. A secure HTTP-only row for ".a.com"
    // starts with "#HttpOnly_.a.com", then TRUE, the path and TRUE.
    fmt::format_to(std::back_inserter(text), "{}{}\t{}\t{}\t{}\t{}\t{}\t{}\n", row.http_only ? "#HttpOnly_" : "",
                   domain, domain.starts_with('.') ? "TRUE" : "FALSE", row.path, row.secure ? "TRUE" : "FALSE",
                   row.expires, row.name, row.value);
  }
  return text;
}

app::Status write_netscape_cookie_file(const std::filesystem::path& path, std::span<const NetscapeCookieRow> rows) {
  if (const auto folder = path.parent_path(); !folder.empty()) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
      return app::fail(app::AppError::other(error.message()));
    }
  }
  auto temporary = write_temporary(path, netscape_cookie_text(rows));
  if (!temporary) {
    return app::fail(std::move(temporary).error());
  }
  if (::rename(temporary->c_str(), path.c_str()) != 0) {
    // Saved first, because unlink() may change errno.
    const int error = errno;
    ::unlink(temporary->c_str());
    return app::fail(write_error(error));
  }
  return {};
}

std::vector<HintedCookie> read_probe_webview_cookies(ProbeWebView& view, const platform::CancelToken& token,
                                                     log::ChangeFilter& failures) {
  std::vector<HintedCookie> cookies;
  // Recording an empty text on success makes a later failure count as a change, so it is logged
  // even when it repeats the text of the failure before.
  if (auto all = view.all_cookies()) {
    (void)failures.changed("");
    for (auto& cookie : *all) {
      cookies.push_back({std::nullopt, std::move(cookie)});
    }
  } else if (failures.changed(all.error())) {
    log::warn(kTarget, "Probe cookies(): {}", all.error());
  }
  for (const auto& [url, hint] : kSiteReads) {
    // A trip leaves a partial list, so run_export() checks the token again before it uses the
    // result.
    if (token.is_cancelled()) {
      break;
    }
    auto found = view.cookies_for_url(url);
    if (!found) {
      log::debug(kTarget, "cookies_for_url {}: {}", url, found.error());
      continue;
    }
    for (auto& cookie : *found) {
      cookies.push_back({std::string(hint), std::move(cookie)});
    }
  }
  return cookies;
}

namespace {

using ExportResult = app::Result<std::optional<std::filesystem::path>>;

// The export that waits for the running one; every caller that comes meanwhile shares its result.
struct WaitingExport {
  int waiters = 0;  // callers waiting for it; the last to give up before it runs withdraws it
  bool done = false;
  ExportResult result;
};

// One export runs at a time and one waits behind it. The filters keep the outcome lines that every export of a
// flood of captures would repeat to one line per change.
struct ExportGate {
  // Guards the two slots and the fields of the waiting export. The filters are used only inside
  // run_export(), where the running slot already keeps exports apart.
  std::mutex mutex;
  std::condition_variable finished;
  bool running = false;
  std::shared_ptr<WaitingExport> waiting;
  log::ChangeFilter outcome_lines;
  log::ChangeFilter read_failures;
};

ExportGate& export_gate() {
  static ExportGate gate;
  return gate;
}

// The export itself; the caller holds the gate's running slot.
ExportResult run_export(ExportGate& gate, ProbeWebView& view, const platform::CancelToken& token) {
  const std::filesystem::path path = app::app_data_dir() / kProbeCookiesFileName;
  if (!view.exists()) {
    return existing_export(path);
  }
  const auto cookies = read_probe_webview_cookies(view, token, gate.read_failures);
  if (token.is_cancelled()) {
    return app::fail(app::cancelled_error());
  }
  const auto rows = youtube_rows(cookies);
  if (rows.empty()) {
    if (gate.outcome_lines.changed("none")) {
      log::info(kTarget, "Probe WebView has no YouTube-related cookies yet");
    }
    return existing_export(path);
  }
  if (auto folder = app::ensure_app_data_dir(); !folder) {
    return app::fail(app::AppError::other(folder.error().payload()));
  }
  if (auto written = write_netscape_cookie_file(path, rows); !written) {
    return app::fail(std::move(written).error());
  }
  const bool markers = std::ranges::any_of(rows, [](const NetscapeCookieRow& row) { return is_sign_in_marker(row.name); });
  // The text sums up the outcome, such as "12 true" for 12 rows with a sign-in marker, so a
  // changed cookie value alone logs nothing new.
  if (gate.outcome_lines.changed(fmt::format("{} {}", rows.size(), markers))) {
    log::info(kTarget, "Exported {} YouTube-related cookies from Browser Probe → {} (login_markers={})", rows.size(),
              path.string(), markers);
    if (!markers) {
      log::warn(kTarget,
                "Probe cookies lack Google login markers (SID/LOGIN_INFO). Sign in inside Browser Probe for "
                "age-gated / bot-checked videos.");
    }
  }
  return path;
}

void release_running(ExportGate& gate) {
  {
    std::scoped_lock lock(gate.mutex);
    gate.running = false;
  }
  gate.finished.notify_all();
}

// Waits until `mine` has run, running it when the running export ends first. It runs for every caller that
// joined it, so no caller's stop ends it; a caller whose own token trips leaves it to the others.
ExportResult join_waiting(ExportGate& gate, std::unique_lock<std::mutex>& lock,
                          const std::shared_ptr<WaitingExport>& mine, ProbeWebView& view,
                          const platform::CancelToken& token) {
  const auto deadline = std::chrono::steady_clock::now() + kExportWait;
  ++mine->waiters;
  // Runs with the lock held. While the export is still in the waiting slot, the last caller to
  // leave empties the slot; once it has started, the slot no longer points to it and only the
  // count changes.
  const auto give_up = [&](app::AppError error) -> ExportResult {
    if (--mine->waiters == 0 && gate.waiting == mine) {
      gate.waiting.reset();
    }
    return app::fail(std::move(error));
  };
  for (;;) {
    // Checked first, so a caller gets a finished result even when its token tripped or its
    // deadline passed meanwhile.
    if (mine->done) {
      return mine->result;
    }
    if (token.is_cancelled()) {
      return give_up(app::cancelled_error());
    }
    if (!gate.running && gate.waiting == mine) {
      // The first waiter to get here runs the export for the whole group. Emptying the slot before
      // the reads start makes later callers form a new group, whose export sees cookies set after
      // this one began reading.
      gate.waiting.reset();
      gate.running = true;
      lock.unlock();
      auto result = run_export(gate, view, platform::CancelToken());
      lock.lock();
      mine->result = result;
      mine->done = true;
      gate.running = false;
      gate.finished.notify_all();
      return result;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return give_up(app::AppError::other("Cookie export task failed: an earlier export did not finish"));
    }
    gate.finished.wait_for(lock, kLockSlice);
  }
}

}  // namespace

ExportResult export_probe_cookies(ProbeWebView& view, const platform::CancelToken& token) {
  ExportGate& gate = export_gate();
  std::unique_lock lock(gate.mutex);
  if (!gate.running) {
    // Claimed under the lock and kept after it is released, so the slow reads and disk writes do
    // not block callers that only want to join.
    gate.running = true;
    lock.unlock();
    auto result = run_export(gate, view, token);
    release_running(gate);
    return result;
  }
  if (!gate.waiting) {
    gate.waiting = std::make_shared<WaitingExport>();
  }
  const auto mine = gate.waiting;
  return join_waiting(gate, lock, mine, view, token);
}

void request_probe_cookie_export(ProbeWebView& view, platform::Runtime& runtime) {
  ExportGate& gate = export_gate();
  std::unique_lock lock(gate.mutex);
  if (gate.waiting) {
    return;  // the waiting export reads the cookies after this request
  }
  if (!gate.running) {
    gate.running = true;
    lock.unlock();
    if (!runtime.spawn([&gate, &view] {
          (void)run_export(gate, view, platform::CancelToken());
          release_running(gate);
        })) {
      // A task that could not be started would never free the slot, so it is freed here.
      release_running(gate);
    }
    return;
  }
  auto mine = std::make_shared<WaitingExport>();
  // Filled before the task starts, so further requests in a burst return early at the check above.
  gate.waiting = mine;
  lock.unlock();
  (void)runtime.spawn([&gate, &view, mine] {
    std::unique_lock joined(gate.mutex);
    (void)join_waiting(gate, joined, mine, view, platform::CancelToken());
  });
}

}  // namespace vd::engine::browser
