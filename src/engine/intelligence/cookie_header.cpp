/*
 * Builds a Cookie header by reading a cookies file line by line against one request URL. The URL
 * is reduced to a lower-cased host and an HTTPS flag, each line is split into fields, and the
 * lines that fit the target add their name and value. Nothing is sorted or merged, so two lines
 * with the same name both appear.
 */
#include "engine/intelligence/cookie_header.h"

#include <optional>
#include <vector>

#include "net/url.h"
#include "platform/ascii.h"
#include "platform/white_space.h"

namespace vd::engine::intelligence {

namespace {

constexpr std::string_view kHttpOnlyPrefix = "#HttpOnly_";

using platform::ascii_lower;

bool reads_true(std::string_view field) { return platform::ascii_iequals(field, "true"); }

std::vector<std::string_view> split_tabs(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  while (true) {
    const std::size_t tab = line.find('\t', start);
    // For the last field `tab` is npos, and substr cuts the oversized length at the end of the
    // line. Empty fields are kept, so later fields hold their positions.
    fields.push_back(line.substr(start, tab - start));
    if (tab == std::string_view::npos) {
      return fields;
    }
    start = tab + 1;
  }
}

struct RequestTarget {
  std::string host;
  bool https = false;
};

// Reads the fields at 0, 1 and 3, so the line must first have passed cookie_fields.
bool cookie_applies(const std::vector<std::string_view>& fields, const RequestTarget& target) {
  const std::string_view domain_field = fields[0];
  const bool dot_domain = domain_field.starts_with('.');
  const std::string domain = ascii_lower(dot_domain ? domain_field.substr(1) : domain_field);
  const bool same_host = target.host == domain;
  // The added dot makes the match end at a label: "a.example.com" fits "example.com", but
  // "notexample.com" does not.
  const bool subdomain =
      target.host.ends_with("." + domain) && (reads_true(fields[1]) || dot_domain);
  if (!same_host && !subdomain) {
    return false;
  }
  return !reads_true(fields[3]) || target.https;
}

// The cookie line's fields, or none for comments, blank lines and lines of fewer than seven fields.
std::optional<std::vector<std::string_view>> cookie_fields(std::string_view line) {
  // This prefix also begins with "#", so it has to be tested before the comment rule.
  if (line.starts_with(kHttpOnlyPrefix)) {
    line.remove_prefix(kHttpOnlyPrefix.size());
  } else if (line.starts_with('#')) {
    return std::nullopt;
  }
  if (platform::trim_white_space(line).empty()) {
    return std::nullopt;
  }
  auto fields = split_tabs(line);
  // An empty cookie value after the sixth tab still counts as the seventh field.
  if (fields.size() < 7) {
    return std::nullopt;
  }
  return fields;
}

}  // namespace

std::string cookie_header_from_file(std::string_view content, std::string_view request_url) {
  const auto url = net::Url::parse(request_url);
  if (!url || url->host().empty()) {
    return {};
  }
  const RequestTarget target{ascii_lower(url->host()), url->scheme() == "https"};
  std::string header;
  std::size_t start = 0;
  while (start <= content.size()) {
    std::size_t end = content.find('\n', start);
    std::string_view line = content.substr(start, end - start);
    // Moving one past the end stops the loop after a last line without a newline; `start` equal to
    // the size would run it again.
    start = end == std::string_view::npos ? content.size() + 1 : end + 1;
    // With CRLF line ends the carriage return would otherwise become part of the cookie value.
    if (end != std::string_view::npos && line.ends_with('\r')) {
      line.remove_suffix(1);
    }
    const auto fields = cookie_fields(line);
    if (!fields || !cookie_applies(*fields, target)) {
      continue;
    }
    if (!header.empty()) {
      header += "; ";
    }
    header.append((*fields)[5]).append("=").append((*fields)[6]);
  }
  return header;
}

}  // namespace vd::engine::intelligence
