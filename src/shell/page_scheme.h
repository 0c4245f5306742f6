#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

#include "shell/gobject_ptr.h"

namespace vd::shell {

// The scheme and host that serve the embedded page: app://localhost/index.html.
inline constexpr std::string_view kPageScheme = "app";
inline constexpr std::string_view kPageHost = "localhost";

struct PageFile {
  std::string content_type;
  BytesPtr bytes;
};

// The page file for a request path ("/index.html", "/" meaning index.html), from the bundle compiled into the
// program; none for a path that names no file.
[[nodiscard]] std::optional<PageFile> find_page_file(std::string_view path);

// Whether `uri` is an address of the embedded page (app://localhost/...).
[[nodiscard]] bool is_page_address(std::string_view uri);
// Whether `uri` names the app scheme, whatever its host.
[[nodiscard]] bool is_page_scheme(std::string_view uri);

// Whether a request of the app scheme made by `view` is answered: the shell says which views show our page.
using PageViewCheck = std::function<bool(WebKitWebView* view)>;

// Registers the app scheme on `context`, secure and with its own origin, answering from the bundle the requests
// of the views that `serves` names and refusing every other.
void register_page_scheme(WebKitWebContext* context, PageViewCheck serves);

}  // namespace vd::shell
