/*
 * Checks an address against a fixed prefix list before the desktop's handler sees it, and reports
 * a refusal or failure as text.
 */
#include "shell/opener.h"

#include <array>

#include <gio/gio.h>

namespace vd::shell {

bool opener_accepts(std::string_view url) {
  constexpr std::array<std::string_view, 4> kPrefixes{"http://", "https://", "mailto:", "tel:"};
  for (const auto prefix : kPrefixes) {
    if (url.starts_with(prefix)) {
      return true;
    }
  }
  return false;
}

std::string open_externally(const std::string& url) {
  if (!opener_accepts(url)) {
    return "Not allowed to open " + url;
  }
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    return {};
  }
  // The message is copied because clearing the error frees it; the text outlives it.
  std::string text = error != nullptr ? error->message : "unknown error";
  g_clear_error(&error);
  return "Failed to open " + url + ": " + text;
}

}  // namespace vd::shell
