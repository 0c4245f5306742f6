/*
 * Opens files and folders through GIO after turning each path into a file URI. Opening goes to the
 * default handler for that URI; revealing first tries a D-Bus call and falls back to opening the
 * parent folder. The calls are synchronous, so the caller blocks until GIO returns.
 */
#include "platform/file_manager.h"

#include <memory>

#include <gio/gio.h>

namespace vd::platform {

namespace {

// Limits how long a file manager that does not answer can hold up reveal_item before it falls
// back.
constexpr int kShowItemsTimeoutMs = 5000;

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct VariantUnref {
  void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
struct GFree {
  void operator()(gchar* text) const { g_free(text); }
};
struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};

using FilePtr = std::unique_ptr<GFile, ObjectUnref>;
using ConnectionPtr = std::unique_ptr<GDBusConnection, ObjectUnref>;
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;
using GText = std::unique_ptr<gchar, GFree>;
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

std::string file_uri(const std::filesystem::path& path) {
  const FilePtr file(g_file_new_for_path(path.c_str()));
  const GText uri(g_file_get_uri(file.get()));
  return uri.get();
}

std::string launch_uri(const std::string& uri) {
  GError* raw_error = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &raw_error)) {
    return {};
  }
  const ErrorPtr error(raw_error);
  // The message is copied into the returned string before ErrorPtr frees the error.
  return error ? error->message : "the desktop gave no reason";
}

bool show_items(const std::string& uri) {
  const ConnectionPtr bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!bus) {
    return false;
  }
  // The "^as" format reads a null-terminated array, so the last nullptr marks its end.
  const char* uris[] = {uri.c_str(), nullptr};
  const VariantPtr reply(g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, kShowItemsTimeoutMs, nullptr,
      nullptr));
  // An error or a timeout gives a null reply; what a reply contains is not looked at.
  return reply != nullptr;
}

}  // namespace

std::string open_folder(const std::filesystem::path& folder) { return launch_uri(file_uri(folder)); }

std::string reveal_item(const std::filesystem::path& item) {
  if (show_items(file_uri(item))) {
    return {};
  }
  const auto parent = item.parent_path();
  return open_folder(parent.empty() ? item : parent);
}

std::string open_with_default_app(const std::filesystem::path& file) { return launch_uri(file_uri(file)); }

}  // namespace vd::platform
