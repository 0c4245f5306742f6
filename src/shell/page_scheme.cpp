/*
 * Serves the embedded page to WebKit from the resources linked into the program. Registration
 * hands WebKit a callback and a heap copy of the view check; each request then has to pass the
 * address check and the view check before its path is looked up in the bundle. The bytes found go
 * back as a stream with a content type chosen by file suffix.
 */
#include "shell/page_scheme.h"

#include <array>
#include <string>
#include <utility>

#include "shell/access_list.h"

extern "C" GResource* vd_ui_get_resource(void);

namespace vd::shell {

namespace {

constexpr std::string_view kResourceRoot = "/vd/ui/";

constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kContentTypes{{
    {".html", "text/html; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".ico", "image/x-icon"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".woff2", "font/woff2"},
    {".txt", "text/plain; charset=utf-8"},
}};

std::string content_type_of(std::string_view name) {
  for (const auto& [suffix, type] : kContentTypes) {
    if (name.ends_with(suffix)) {
      return std::string(type);
    }
  }
  return "application/octet-stream";
}

// Ends each request exactly once, with an error or a response. `data` is the check that
// `register_page_scheme` allocated.
void answer_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto& serves = *static_cast<const PageViewCheck*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  // Pages of other origins, in any window, may not load our page or its scripts.
  const bool ours = is_page_address(uri) && view != nullptr && serves(view);
  const auto file = ours ? find_page_file(webkit_uri_scheme_request_get_path(request)) : std::nullopt;
  // A refused view and a missing file give the same not-found error, so the requester cannot tell
  // them apart.
  if (!file) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found: %s", uri);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The stream holds its own reference to the bytes, so WebKit can read on after `file` is gone.
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(file->bytes.get()));
  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(file->bytes.get()))));
  webkit_uri_scheme_response_set_content_type(response.get(), file->content_type.c_str());
  webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

std::optional<PageFile> find_page_file(std::string_view path) {
  // All leading slashes go: "//app.js" becomes "app.js" and is looked up as "/vd/ui/app.js".
  while (path.starts_with('/')) {
    path.remove_prefix(1);
  }
  const std::string name = path.empty() ? std::string("index.html") : std::string(path);
  const std::string resource = std::string(kResourceRoot) + name;
  GBytes* bytes = g_resource_lookup_data(vd_ui_get_resource(), resource.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (bytes == nullptr) {
    return std::nullopt;
  }
  // The lookup returned a new reference, which `BytesPtr` now owns.
  return PageFile{content_type_of(name), BytesPtr(bytes)};
}

bool is_page_address(std::string_view uri) {
  return origin_of(uri) == std::string(kPageScheme) + "://" + std::string(kPageHost);
}

bool is_page_scheme(std::string_view uri) {
  // GLib needs a NUL-terminated string, which a view does not promise.
  const std::string text(uri);
  const char* scheme = g_uri_peek_scheme(text.c_str());
  return scheme != nullptr && scheme == kPageScheme;
}

void register_page_scheme(WebKitWebContext* context, PageViewCheck serves) {
  const std::string scheme(kPageScheme);
  // The context owns the copied check and frees it through the last argument.
  webkit_web_context_register_uri_scheme(
      context, scheme.c_str(), answer_request, new PageViewCheck(std::move(serves)),
      [](gpointer data) { delete static_cast<PageViewCheck*>(data); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace vd::shell
