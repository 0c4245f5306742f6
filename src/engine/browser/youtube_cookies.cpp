/*
 * Scans a cookies file as plain text for a fixed set of name fragments, without parsing its rows,
 * so one fragment anywhere in the text is enough.
 */
#include "engine/browser/youtube_cookies.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "platform/ascii.h"
#include "platform/read_file.h"
#include "platform/unicode.h"

namespace vd::engine::browser {
namespace {

// Written in lower case because they are searched for in lower-cased text; an upper-case letter
// here would never match.
constexpr std::array<std::string_view, 10> kYoutubeCookieMarks{
    "sid", "ssid", "hsid", "login_info", "sapisid", "visitor_info1_live", "socs", "consent", "__secure-", "prefs"};

}  // namespace

bool cookie_file_has_youtube_cookies(const std::filesystem::path& file) {
  const auto bytes = platform::read_whole_file(file);
  // Invalid UTF-8 counts as no cookies, just like an unreadable file.
  if (!bytes || !platform::is_valid_utf8(*bytes)) {
    return false;
  }
  const std::string text = platform::ascii_lower(*bytes);
  return std::ranges::any_of(kYoutubeCookieMarks,
                             [&](std::string_view mark) { return text.find(mark) != std::string::npos; });
}

}  // namespace vd::engine::browser
