/*
 * Wraps curl's URL handle in a value type that parses, copies, takes apart and resolves URLs. A
 * Url owns its handle, and the getters read from it through part(), which turns a missing
 * component into nullopt. The free functions at the end parse text, ask one question and return
 * plain strings.
 */
#include "net/url.h"

#include <charconv>

#include <curl/curl.h>

namespace vd::net {
namespace {

// Lets the parser take schemes that curl cannot transfer, so callers that need certain schemes
// check for them. No flag supplies or guesses a scheme, so absolute text must bring its own.
constexpr unsigned kParseFlags = CURLU_NON_SUPPORT_SCHEME;

app::AppError parse_error(CURLUcode code, std::string_view text) {
  return app::AppError::invalid_url(std::string(curl_url_strerror(code)) + ": " + std::string(text));
}

}  // namespace

void Url::Free::operator()(CURLU* handle) const { curl_url_cleanup(handle); }

app::Result<Url> Url::parse(std::string_view text) {
  Handle handle(curl_url());
  if (!handle) {
    return app::fail(app::AppError::other("Out of memory"));
  }
  // curl wants a terminated string, which a view does not promise.
  const std::string owned(text);
  if (const CURLUcode code = curl_url_set(handle.get(), CURLUPART_URL, owned.c_str(), kParseFlags); code != CURLUE_OK) {
    return app::fail(parse_error(code, text));
  }
  return Url(std::move(handle));
}

// The duplicate is null when memory runs out; join() tests for that before it uses its copy.
Url::Url(const Url& other) : handle_(curl_url_dup(other.handle_.get())) {}

Url& Url::operator=(const Url& other) {
  if (this != &other) {
    handle_.reset(curl_url_dup(other.handle_.get()));
  }
  return *this;
}

// curl allocates the string it returns, so it is copied and then released with curl_free.
std::optional<std::string> Url::part(int which) const {
  char* value = nullptr;
  if (curl_url_get(handle_.get(), static_cast<CURLUPart>(which), &value, 0) != CURLUE_OK || value == nullptr) {
    return std::nullopt;
  }
  std::string copy(value);
  curl_free(value);
  return copy;
}

std::string Url::scheme() const { return part(CURLUPART_SCHEME).value_or(""); }
std::string Url::host() const { return part(CURLUPART_HOST).value_or(""); }
std::string Url::path() const { return part(CURLUPART_PATH).value_or(""); }
std::optional<std::string> Url::query() const { return part(CURLUPART_QUERY); }
std::string Url::text() const { return part(CURLUPART_URL).value_or(""); }

// Only a port written in the URL counts: ":8443" gives 8443, while an https URL without one gives
// nullopt and not 443.
std::optional<int> Url::port() const {
  const auto text = part(CURLUPART_PORT);
  int value = 0;
  if (!text || std::from_chars(text->data(), text->data() + text->size(), value).ec != std::errc{}) {
    return std::nullopt;
  }
  return value;
}

// Works on a copy, so this URL stays as it is even on failure. Setting a whole URL on a handle
// that already holds one makes curl resolve it: "seg1.ts" against the path /x/list.m3u8 gives
// /x/seg1.ts.
app::Result<Url> Url::join(std::string_view reference) const {
  Url joined(*this);
  if (!joined.handle_) {
    return app::fail(app::AppError::other("Out of memory"));
  }
  if (reference.empty()) {
    // An empty reference is the base itself; curl would drop the last path segment.
    curl_url_set(joined.handle_.get(), CURLUPART_FRAGMENT, nullptr, 0);
    return joined;
  }
  const std::string owned(reference);
  if (const CURLUcode code = curl_url_set(joined.handle_.get(), CURLUPART_URL, owned.c_str(), kParseFlags);
      code != CURLUE_OK) {
    return app::fail(parse_error(code, reference));
  }
  return joined;
}

app::Result<std::string> join_url(std::string_view base, std::string_view reference) {
  const auto parsed = Url::parse(base);
  if (!parsed) {
    return app::fail(parsed.error());
  }
  const auto joined = parsed->join(reference);
  if (!joined) {
    return app::fail(joined.error());
  }
  return joined->text();
}

std::optional<std::string> url_host(std::string_view text) {
  const auto url = Url::parse(text);
  // Text that parses may still lack a host, as a file URL does, and that counts as none.
  if (!url || url->host().empty()) {
    return std::nullopt;
  }
  return url->host();
}

}  // namespace vd::net
