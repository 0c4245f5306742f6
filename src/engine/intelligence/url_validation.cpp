/*
 * Turns typed or pasted text into an absolute http or https URL, or an error. validate_url runs
 * normalize_url first and then checks the scheme, so normalize_url can hand back text it cannot
 * complete and leave the refusal to that check.
 */
#include "engine/intelligence/url_validation.h"

#include "app/logging.h"
#include "engine/ytdlp/sites.h"
#include "platform/ascii.h"
#include "platform/white_space.h"

namespace vd::engine::intelligence {

namespace {

using platform::ascii_iequals;
using platform::ascii_istarts_with;

// `text` is already trimmed, so any white space in it separates two pieces.
bool has_inner_white_space(std::string_view text) { return platform::split_white_space(text).size() > 1; }

}  // namespace

std::string normalize_url(std::string_view input) {
  const std::string_view text = platform::trim_white_space(input);
  if (text.empty()) {
    return {};
  }
  if (ascii_istarts_with(text, "http://") || ascii_istarts_with(text, "https://")) {
    return std::string(text);
  }
  // Must come before the single-slash test below, which would return "//host/a" without a scheme.
  if (text.starts_with("//")) {
    return "http:" + std::string(text);
  }
  if (has_inner_white_space(text) || text.starts_with('/')) {
    return std::string(text);
  }
  const std::string_view segment = text.substr(0, text.find_first_of("/?#"));
  if (!segment.empty() && (segment.find('.') != std::string_view::npos || ascii_iequals(segment, "localhost"))) {
    return "http://" + std::string(text);
  }
  return std::string(text);
}

app::Result<std::string> validate_url(std::string_view input) {
  std::string url = normalize_url(input);
  if (url.empty()) {
    return app::fail(app::AppError::invalid_url("URL cannot be empty"));
  }
  if (!url.starts_with("http://") && !url.starts_with("https://")) {
    return app::fail(app::AppError::invalid_url("URL must start with http:// or https://"));
  }
  // An unknown platform is only logged; the URL is still accepted.
  if (ytdlp::detect_platform(url) == records::Platform::Other) {
    log::warn(log::targets::kDownloadService, "Unknown platform for URL: {}", url);
  }
  return url;
}

}  // namespace vd::engine::intelligence
