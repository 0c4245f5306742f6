#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/error.h"

typedef struct Curl_URL CURLU;

namespace vd::net {

// An absolute URL, parsed and normalised by curl's URL parser. Copies are deep.
class Url {
 public:
  // Accepts absolute URLs of any scheme; anything else fails with AppError::InvalidUrl and the parser's reason.
  [[nodiscard]] static app::Result<Url> parse(std::string_view text);

  Url(const Url& other);
  Url& operator=(const Url& other);
  Url(Url&&) noexcept = default;
  Url& operator=(Url&&) noexcept = default;
  ~Url() = default;

  // Lower-case scheme as written ("https").
  [[nodiscard]] std::string scheme() const;
  // Host as written, IPv6 addresses in brackets; "" for URLs without one.
  [[nodiscard]] std::string host() const;
  [[nodiscard]] std::optional<int> port() const;
  [[nodiscard]] std::string path() const;
  // The query without its "?"; nullopt when the URL has none.
  [[nodiscard]] std::optional<std::string> query() const;
  // The whole URL in curl's normalised form.
  [[nodiscard]] std::string text() const;

  // Resolves `reference` (absolute, or relative in any RFC 3986 form) against this URL.
  [[nodiscard]] app::Result<Url> join(std::string_view reference) const;

 private:
  struct Free {
    void operator()(CURLU* handle) const;
  };
  using Handle = std::unique_ptr<CURLU, Free>;
  explicit Url(Handle handle) : handle_(std::move(handle)) {}
  [[nodiscard]] std::optional<std::string> part(int which) const;

  Handle handle_;
};

// The URL `reference` resolved against `base`, as text.
[[nodiscard]] app::Result<std::string> join_url(std::string_view base, std::string_view reference);

// The host of an absolute URL, or nullopt when `text` does not parse or has no host.
[[nodiscard]] std::optional<std::string> url_host(std::string_view text);

}  // namespace vd::net
