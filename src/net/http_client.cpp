/*
 * Runs HTTP requests through libcurl on the calling thread and hands each answer to callbacks as
 * it arrives. stream() does the work: it leases a pooled handle, configures it, performs the
 * transfer and turns curl's code into a result; fetch() and fetch_limited() sit on top of it with
 * handlers that gather the body. One Transfer per attempt links curl's callbacks to the caller's
 * handlers and notes why a body ended early, which later tells a caller's stop from a failed
 * write. Proxy settings are checked when the client is made, so configuring a transfer uses them
 * as they are.
 */
#include "net/http_client.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <memory>
#include <vector>

#include <curl/curl.h>
#include <fmt/format.h>
#include <sys/socket.h>

#include "app/logging.h"
#include "app/proxy_detect.h"
#include "app/proxy_url.h"
#include "net/reason_phrase.h"
#include "net/url.h"
#include "platform/desktop_proxy.h"

namespace vd::net {
namespace {

using app::AppError;

struct ListFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, ListFree>;

// Url::parse accepts schemes curl does not know, so a proxy's scheme needs this list of its own.
constexpr std::array<std::string_view, 6> kProxySchemes{"http", "https", "socks4", "socks4a", "socks5", "socks5h"};

// Folds only ASCII letters, so the result does not depend on the locale; texts of different length
// are never equal.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// The result is a view into `text` and lives no longer than it does. Text of nothing but blanks
// and line ends gives an empty view.
std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) {
    return {};
  }
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// Header names and values lose CR and LF so no caller can smuggle in a header of its own.
std::string without_line_breaks(std::string_view text) {
  std::string clean;
  clean.reserve(text.size());
  std::ranges::copy_if(text, std::back_inserter(clean), [](char c) { return c != '\r' && c != '\n'; });
  return clean;
}

app::Status check_proxy(const ProxySetting& proxy) {
  if (proxy.mode != ProxySetting::Mode::Url) {
    return {};
  }
  const auto url = Url::parse(proxy.url);
  if (!url) {
    // The parser's reason quotes the URL it was given, password and all.
    std::string reason = url.error().payload();
    // The URL stands at the end of the parser's message, after curl's reason, so the search runs
    // from the back and swaps that copy for the masked one.
    if (const auto at = reason.rfind(proxy.url); at != std::string::npos) {
      reason.replace(at, proxy.url.size(), app::mask_proxy_credentials(proxy.url));
    }
    return app::fail(AppError::http(fmt::format("invalid proxy URL: {}", reason)));
  }
  if (std::ranges::find(kProxySchemes, url->scheme()) == kProxySchemes.end()) {
    return app::fail(AppError::http(fmt::format("unsupported proxy scheme \"{}\"", url->scheme())));
  }
  if (url->host().empty()) {
    return app::fail(AppError::http("proxy URL has no host"));
  }
  return {};
}

// The state of one transfer; curl holds its address as header, write and progress data, so it never moves.
struct Transfer {
  Transfer(CURL* easy, const platform::CancelToken& token, const HeadHandler& on_head, const BodyHandler& on_body)
      : easy(easy), token(token), on_head(on_head), on_body(on_body) {}
  // A copy would leave curl's callbacks writing to the old object; with copying deleted there is
  // no implicit move either.
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  CURL* easy;
  const platform::CancelToken& token;
  const HeadHandler& on_head;
  const BodyHandler& on_body;
  ResponseHead head;
  bool head_delivered = false;
  // Stays Complete until a handler says no, so after a write error any other value means that the
  // caller ended the transfer.
  BodyEnd end = BodyEnd::Complete;
  // Zero-filled, so it reads as an empty string when curl reports a failure without writing a
  // text.
  std::array<char, CURL_ERROR_SIZE> error{};

  // Each status line starts the head anew, so the headers of a redirect or an interim answer do
  // not mix with those of the next one.
  void start_hop(std::string_view status_line) {
    head.raw_headers.clear();
    head.headers.clear();
    head.status = 0;
    const auto space = status_line.find(' ');
    if (space != std::string_view::npos) {
      const auto code = status_line.substr(space + 1);
      // Parsing stops at the first non-digit: "HTTP/1.1 206 Partial Content" gives 206. Without a
      // number the status stays 0.
      std::from_chars(code.data(), code.data() + code.size(), head.status);
    }
  }

  // Takes one line as curl delivers it, line end included. The status line is tested first because
  // start_hop() clears raw_headers, to which the same line is then appended.
  void add_header_line(std::string_view line) {
    if (line.starts_with("HTTP/")) {
      start_hop(line);
    } else if ((line.starts_with(' ') || line.starts_with('\t')) && !head.headers.empty()) {
      // A line that begins with a blank continues the header before it: "a" followed by a line "
      // b" becomes "a b".
      head.headers.back().value += ' ';
      head.headers.back().value += trim(line);
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
      // Only the first colon splits the line, so a value may hold colons of its own, as a URL or a
      // time does.
      head.headers.push_back({std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))});
    }
    // Every line is kept here, also the blank one that ends the headers and lines that matched no
    // case above.
    head.raw_headers += line;
  }

  // Hands the head over once; false when the handler refused the body.
  bool deliver_head() {
    if (head_delivered) {
      // Later body pieces come through here too and get the first answer again without another
      // call of the handler.
      return end != BodyEnd::RefusedAtHead;
    }
    head_delivered = true;
    char* url = nullptr;
    // Asked for only now, when redirects are done and curl knows the final URL. curl owns the
    // string, so it is copied into the head.
    if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url != nullptr) {
      head.effective_url = url;
    }
    if (on_head && !on_head(head)) {
      end = BodyEnd::RefusedAtHead;
      return false;
    }
    return true;
  }
};

size_t on_header_line(char* data, size_t size, size_t count, void* user) {
  static_cast<Transfer*>(user)->add_header_line(std::string_view(data, size * count));
  // Any other count would make curl abort the transfer with a write error.
  return size * count;
}

// The first piece triggers the head handler, so the caller sees the head before any body byte.
// Returning 0 for a piece makes curl stop with CURLE_WRITE_ERROR; `end` has been set by then, and
// stream() reads it to treat the stop as a success.
size_t on_body_piece(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  if (!transfer.deliver_head()) {
    return 0;
  }
  if (transfer.on_body && !transfer.on_body(std::string_view(data, size * count))) {
    transfer.end = BodyEnd::StoppedByReader;
    return 0;
  }
  return size * count;
}

// Kept connections outlive the transfer, so no child process started meanwhile may inherit one.
curl_socket_t open_socket(void*, curlsocktype, curl_sockaddr* address) {
  // Setting the flag in the socket call itself leaves no moment between the two in which another
  // thread could start a child process.
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// curl calls this during the transfer, also while no data moves, so a stalled transfer notices its
// token too. A nonzero result ends it with CURLE_ABORTED_BY_CALLBACK.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->token.is_cancelled() ? 1 : 0;
}

// Puts the request's headers first, then those profile defaults whose name the request does not
// use. The caller must keep the returned list until the transfer is over, because curl does not
// copy it.
HeaderList build_headers(const ClientProfile& profile, const Request& request) {
  std::vector<Header> headers = request.headers;
  for (const Header& fallback : profile.default_headers) {
    const bool overridden = std::ranges::any_of(
        request.headers, [&](const Header& header) { return equal_ignoring_case(header.name, fallback.name); });
    if (!overridden) {
      headers.push_back(fallback);
    }
  }
  if (request.method == Method::Put) {
    // An "Expect:" line without a value tells curl to leave out its own "Expect: 100-continue",
    // which could hold the body back while curl waits for an interim answer. The line builder
    // below exempts this name from the semicolon form for that reason.
    headers.push_back({"Expect", ""});
  }
  HeaderList list;
  for (const Header& header : headers) {
    const std::string name = without_line_breaks(header.name);
    const std::string value = without_line_breaks(header.value);
    // "Name;" is curl's way of sending a header with an empty value; "Name:" would drop it.
    const std::string line = value.empty() && !equal_ignoring_case(name, "Expect") ? name + ";" : name + ": " + value;
    // Append returns null on failure and leaves the old list intact, so ownership changes hands
    // only on success. The old pointer is released first because it is part of the grown list, and
    // reset() would otherwise free it.
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (grown != nullptr) {
      (void)list.release();
      list.reset(grown);
    }
  }
  return list;
}

void set_limits(CURL* easy, const ClientProfile& profile, const Request& request) {
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(profile.connect_timeout.count()));
  // The request's limit wins whenever it is set, even when it is zero, which curl takes as no
  // limit. With neither set, the option is left alone and the transfer has no total limit.
  if (const auto total = request.timeout ? request.timeout : profile.total_timeout) {
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(total->count()));
  }
  if (profile.low_speed) {
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, profile.low_speed->bytes_per_second);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(profile.low_speed->window.count()));
  }
  // With following on and a maximum of 0, curl would fail on the first redirect. Turning it off
  // lets the 3xx answer reach the caller.
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, profile.max_redirects > 0 ? 1L : 0L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, profile.max_redirects);
  if (profile.body_piece_bytes > 0) {
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, profile.body_piece_bytes);
  }
}

// The desktop's proxy, when the System mode applies and no proxy variable is set.
std::optional<std::string> desktop_proxy_for(const ProxySetting& proxy) {
  if (proxy.mode != ProxySetting::Mode::System) {
    return std::nullopt;
  }
  // One variable that is not empty is enough to leave the whole choice to curl and the
  // environment; an empty one counts as not set.
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    if (const char* value = std::getenv(name); value != nullptr && *value != '\0') {
      return std::nullopt;
    }
  }
  auto desktop = app::proxy_from_internet_settings(platform::read_desktop_proxy_settings());
  // A desktop proxy that fails the check is passed over, so a bad desktop setting does not keep
  // the client from being made. A bad URL in the profile does, in create().
  if (!desktop || !check_proxy(ProxySetting::through(*desktop))) {
    return std::nullopt;
  }
  return desktop;
}

void set_proxy(CURL* easy, const ProxySetting& proxy, const std::optional<std::string>& desktop_proxy) {
  switch (proxy.mode) {
    case ProxySetting::Mode::System:
      // Without a desktop proxy both options stay untouched, and curl then reads the proxy
      // variables itself.
      if (desktop_proxy) {
        curl_easy_setopt(easy, CURLOPT_PROXY, desktop_proxy->c_str());
        curl_easy_setopt(easy, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
      }
      break;
    case ProxySetting::Mode::Direct:
      // An empty string turns proxies off, the environment's included; leaving the option unset
      // would let curl read the variables.
      curl_easy_setopt(easy, CURLOPT_PROXY, "");
      break;
    case ProxySetting::Mode::Url:
      curl_easy_setopt(easy, CURLOPT_PROXY, proxy.url.c_str());
      // The empty list overrides the no_proxy variable, which could otherwise send some hosts past
      // the chosen proxy.
      curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
      break;
  }
}

void set_method(CURL* easy, const Request& request) {
  switch (request.method) {
    case Method::Get:
      break;
    case Method::Head:
      // Without this curl would wait for the body that a HEAD answer's Content-Length announces.
      curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
      break;
    case Method::Put:
      // POSTFIELDS makes the request a POST; the custom verb changes only the method name that is
      // sent. The size is given because the body may hold zero bytes, at which curl would
      // otherwise stop. curl does not copy the body, so `request` must outlive the transfer.
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "PUT");
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
      break;
  }
}

// Sets all options of one attempt. It relies on a handle whose options are clear, because settings
// that are absent, such as an empty user agent or range, are skipped and not reset. `headers` and
// `transfer` are held by address and must live until curl is done with them.
void configure(CURL* easy, const ClientProfile& profile, const std::optional<std::string>& desktop_proxy,
               const Request& request, const std::string& range, curl_slist* headers, Transfer& transfer) {
  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // Keeps curl from using signals for its timeouts, which would not work with transfers on several
  // threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer.error.data());
  if (!profile.user_agent.empty()) {
    curl_easy_setopt(easy, CURLOPT_USERAGENT, profile.user_agent.c_str());
  }
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  if (!range.empty()) {
    curl_easy_setopt(easy, CURLOPT_RANGE, range.c_str());
  }
  set_method(easy, request);
  set_limits(easy, profile, request);
  set_proxy(easy, profile.proxy, desktop_proxy);
  if (profile.ca_file) {
    curl_easy_setopt(easy, CURLOPT_CAINFO, profile.ca_file->c_str());
    // Drops curl's default certificate directory, so that only the given file counts.
    curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
  }
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_header_line);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_body_piece);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &transfer);
  // Progress calls are off by default; without this line on_progress would not run and a token
  // could not stop the transfer.
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &open_socket);
}

// First 0 and last 499 give "0-499"; first 500 without a last gives "500-". No range gives "", for
// which configure() sets no option.
std::string range_text(const std::optional<ByteRange>& range) {
  if (!range) {
    return {};
  }
  return range->last ? fmt::format("{}-{}", range->first, *range->last) : fmt::format("{}-", range->first);
}

AppError cancelled_error(const platform::CancelToken& token) {
  return AppError::http(token.deadline_passed() ? "Time limit reached" : "Transfer cancelled");
}

// Prefers the text in the error buffer, which is more specific than the general text for the code.
AppError curl_error(CURLcode code, const Transfer& transfer) {
  const std::string_view buffer(transfer.error.data());
  return AppError::http(std::string(buffer.empty() ? curl_easy_strerror(code) : trim(buffer)));
}

// Whether a failed transfer is worth one more try on a new connection: a GET or HEAD whose answer did not
// parse, when a kept connection carried it and nothing of the answer reached the caller yet.
bool retry_on_fresh_connection(CURL* easy, const Request& request, CURLcode code, const Transfer& transfer) {
  // CURLE_UNSUPPORTED_PROTOCOL belongs here because curl reports an answer without a status line
  // as HTTP/0.9, which it refuses by default.
  if (request.method == Method::Put || transfer.head_delivered ||
      (code != CURLE_WEIRD_SERVER_REPLY && code != CURLE_UNSUPPORTED_PROTOCOL)) {
    return false;
  }
  long opened = 0;
  long redirects = 0;
  if (curl_easy_getinfo(easy, CURLINFO_NUM_CONNECTS, &opened) != CURLE_OK ||
      curl_easy_getinfo(easy, CURLINFO_REDIRECT_COUNT, &redirects) != CURLE_OK) {
    return false;
  }
  // Each hop needs one connection, so fewer new ones than hops means that one was reused. No
  // redirect on a kept connection gives 0 < 1, a retry; on a new one 1 < 1, none. One redirect
  // with a single new connection gives 1 < 2, a retry.
  return opened < redirects + 1;  // a hop went over a connection that was open before it
}

// A body kept in blocks as it arrives and joined once it is whole: a string that doubled its space as it grew
// would hold up to twice the body at a moment.
class BodyBlocks {
 public:
  // Fills the last block before opening another. With 4 MiB blocks, a first piece of 5 MiB leaves
  // one full block and one of 1 MiB.
  void add(std::string_view piece) {
    size_ += piece.size();
    while (!piece.empty()) {
      if (blocks_.empty() || blocks_.back().size() == kBlockBytes) {
        blocks_.emplace_back();
      }
      const auto taken = std::min(piece.size(), kBlockBytes - blocks_.back().size());
      blocks_.back().append(piece.substr(0, taken));
      piece.remove_prefix(taken);
    }
  }

  [[nodiscard]] std::size_t size() const { return size_; }

  // Callable only on an rvalue, since it empties the blocks. A single block is moved out without a
  // copy; no blocks give an empty string.
  [[nodiscard]] std::string join() && {
    if (blocks_.size() == 1) {
      return std::move(blocks_.front());
    }
    std::string body;
    body.reserve(size_);
    for (auto& block : blocks_) {
      body += block;
      // Frees each block as soon as it is copied, so the blocks shrink while the body fills.
      block = std::string();
    }
    return body;
  }

 private:
  static constexpr std::size_t kBlockBytes = std::size_t{4} << 20;
  std::size_t size_ = 0;
  std::vector<std::string> blocks_;
};

}  // namespace

// The view points into this head, so it must not outlive the head or a change to its headers.
std::optional<std::string_view> ResponseHead::header(std::string_view name) const {
  const auto found = std::ranges::find_if(headers, [&](const Header& h) { return equal_ignoring_case(h.name, name); });
  if (found == headers.end()) {
    return std::nullopt;
  }
  return std::string_view(found->value);
}

std::optional<std::uint64_t> ResponseHead::content_length() const {
  const auto text = header("Content-Length");
  if (!text) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  const char* end = text->data() + text->size();
  const auto [stop, error] = std::from_chars(text->data(), end, value);
  // The whole value has to be one number that fits: "12, 12", a negative number or one past 64
  // bits counts as no length.
  if (text->empty() || error != std::errc{} || stop != end) {
    return std::nullopt;
  }
  return value;
}

std::string ResponseHead::status_text() const { return net::status_text(status); }

app::Result<HttpClient> HttpClient::create(ClientProfile profile, ConnectionPool pool) {
  if (auto checked = check_proxy(profile.proxy); !checked) {
    return app::fail(checked.error());
  }
  // Must come before the profile is moved from. The desktop setting is read this once, so a later
  // change of it needs a new client.
  auto desktop_proxy = desktop_proxy_for(profile.proxy);
  return HttpClient(std::move(profile), std::move(desktop_proxy), std::move(pool));
}

app::Result<StreamResult> HttpClient::stream(const Request& request, const platform::CancelToken& token,
                                             const HeadHandler& on_head, const BodyHandler& on_body) const {
  if (token.is_cancelled()) {
    return app::fail(cancelled_error(token));
  }
  const HeaderList headers = build_headers(profile_, request);
  const std::string range = range_text(request.range);
  // The handle points at `headers`, `range` and `transfer` until the lease ends and resets it; nothing runs on
  // it in between.
  const auto lease = pool_.lease();
  CURL* easy = lease.get();
  if (easy == nullptr) {
    return app::fail(AppError::http("could not create a transfer handle"));
  }
  // Built in place for each attempt, so a retry starts with an empty head and error buffer.
  std::optional<Transfer> attempt;
  CURLcode code = CURLE_OK;
  for (const bool fresh : {false, true}) {
    attempt.emplace(easy, token, on_head, on_body);
    configure(easy, profile_, desktop_proxy_, request, range, headers.get(), *attempt);
    // Set on both rounds because the handle keeps its options between them. The second round
    // forces a new connection, and the loop ends after it whatever the result.
    curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, fresh ? 1L : 0L);
    code = curl_easy_perform(easy);
    if (fresh || !retry_on_fresh_connection(easy, request, code, *attempt)) {
      break;
    }
    log::warn(log::targets::kHttpClient, "Retrying {} on a new connection: {}",
              url_host(request.url).value_or("the request"), curl_error(code, *attempt).payload());
  }
  Transfer& transfer = *attempt;
  if (code == CURLE_OK) {
    // Without a body, as after HEAD or a 204, no piece triggered the head handler, so it runs
    // here. After a body this call does nothing.
    transfer.deliver_head();
  } else if (code == CURLE_ABORTED_BY_CALLBACK || token.is_cancelled()) {
    return app::fail(cancelled_error(token));
  } else if (code != CURLE_WRITE_ERROR || transfer.end == BodyEnd::Complete) {
    return app::fail(curl_error(code, transfer));
  }
  return StreamResult{std::move(transfer.head), transfer.end};
}

app::Result<Response> HttpClient::fetch(const Request& request, const platform::CancelToken& token) const {
  std::string body;
  // With no head handler and a reader that never stops, a success here means that the whole body
  // arrived.
  auto streamed = stream(request, token, {}, [&](std::string_view piece) {
    body += piece;
    return true;
  });
  if (!streamed) {
    return app::fail(streamed.error());
  }
  return Response{std::move(streamed->head), std::move(body)};
}

app::Result<LimitedResponse> HttpClient::fetch_limited(const Request& request, const platform::CancelToken& token,
                                                       std::size_t max_body_bytes, const HeadHandler& accept) const {
  LimitedResponse response;
  BodyBlocks body;
  auto streamed = stream(
      request, token,
      [&](const ResponseHead& head) {
        // A refusal by `accept` leaves over_limit false, so the caller gets the head with an empty
        // body and no sign of an excess.
        if (accept && !accept(head)) {
          return false;
        }
        const auto length = head.content_length();
        // A declared length past the limit ends the transfer before any of the body is stored. A
        // missing length passes, and the reader below does the counting.
        response.over_limit = length && *length > max_body_bytes;
        return !response.over_limit;
      },
      [&](std::string_view piece) {
        // Cannot wrap below zero, because no more than `room` bytes are ever added. With a limit
        // of 10 and 8 bytes held, a piece of 5 adds 2 and sets over_limit, while a piece of 2 fits
        // exactly and does not.
        const std::size_t room = max_body_bytes - body.size();
        body.add(piece.substr(0, room));
        response.over_limit = piece.size() > room;
        return !response.over_limit;
      });
  if (!streamed) {
    return app::fail(streamed.error());
  }
  response.head = std::move(streamed->head);
  // A body past the limit is of no use, and joining it would hold it twice.
  if (!response.over_limit) {
    response.body = std::move(body).join();
  }
  return response;
}

}  // namespace vd::net
