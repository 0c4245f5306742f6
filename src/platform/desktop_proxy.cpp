/*
 * Turns the desktop's GSettings proxy values into an enable flag and a server text.
 * read_desktop_proxy_settings reads the mode from the main schema, while server_text asks
 * address_of about the child schemas and joins the results. Schemas and keys are looked up before
 * use because GLib aborts the program on a missing one.
 */
#include "platform/desktop_proxy.h"

#include <memory>
#include <string_view>

#include <fmt/format.h>
#include <gio/gio.h>

namespace vd::platform {

namespace {

constexpr const char* kProxySchema = "org.gnome.system.proxy";

struct SchemaUnref {
  void operator()(GSettingsSchema* schema) const { g_settings_schema_unref(schema); }
};
struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct GFree {
  void operator()(gchar* text) const { g_free(text); }
};

using SchemaPtr = std::unique_ptr<GSettingsSchema, SchemaUnref>;
using SettingsPtr = std::unique_ptr<GSettings, ObjectUnref>;
using GText = std::unique_ptr<gchar, GFree>;

SchemaPtr lookup_schema(const char* id) {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (source == nullptr) {
    return nullptr;
  }
  // TRUE extends the search to the parents of the default source, not just the source itself.
  return SchemaPtr(g_settings_schema_source_lookup(source, id, TRUE));
}

std::string string_key(GSettings* settings, const char* key) {
  const GText value(g_settings_get_string(settings, key));
  return value ? std::string(value.get()) : std::string();
}

// "host:port" of one of the child schemas (http, https, socks), or empty when its host is not set.
std::string address_of(std::string_view kind) {
  const auto id = fmt::format("{}.{}", kProxySchema, kind);
  const auto schema = lookup_schema(id.c_str());
  if (!schema || !g_settings_schema_has_key(schema.get(), "host") ||
      !g_settings_schema_has_key(schema.get(), "port")) {
    return {};
  }
  // With a null backend and path, GSettings takes the default backend and the path fixed in the
  // schema.
  const SettingsPtr settings(g_settings_new_full(schema.get(), nullptr, nullptr));
  const auto host = string_key(settings.get(), "host");
  if (host.empty()) {
    return {};
  }
  const int port = g_settings_get_int(settings.get(), "port");
  // A bare IPv6 host needs brackets to keep its colons apart from the port: "::1" with port 8080
  // becomes "[::1]:8080", while a host already written "[::1]" is left as it is.
  const bool bare_ipv6 = host.find(':') != std::string::npos && !host.starts_with('[');
  return bare_ipv6 ? fmt::format("[{}]:{}", host, port) : fmt::format("{}:{}", host, port);
}

std::string server_text() {
  std::string entries;
  for (const std::string_view kind : {"https", "http"}) {
    const auto address = address_of(kind);
    if (!address.empty()) {
      // With both hosts set, the result looks like "https=a:1;http=b:2".
      entries += fmt::format("{}{}={}", entries.empty() ? "" : ";", kind, address);
    }
  }
  if (!entries.empty()) {
    return entries;
  }
  const auto socks = address_of("socks");
  return socks.empty() ? std::string() : "socks5://" + socks;
}

}  // namespace

InternetSettings read_desktop_proxy_settings() {
  const auto schema = lookup_schema(kProxySchema);
  if (!schema || !g_settings_schema_has_key(schema.get(), "mode")) {
    return {};
  }
  const SettingsPtr settings(g_settings_new_full(schema.get(), nullptr, nullptr));
  InternetSettings result;
  // Other modes such as "none" or "auto" give 0, yet the server text is still filled in, so a text
  // alone does not mean that a proxy is enabled.
  result.proxy_enable = string_key(settings.get(), "mode") == "manual" ? 1 : 0;
  result.proxy_server = server_text();
  return result;
}

}  // namespace vd::platform
