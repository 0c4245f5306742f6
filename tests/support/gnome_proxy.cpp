/*
 * Changes GNOME's proxy settings through GSettings, with the memory backend chosen by an
 * environment variable that must be set before the first settings object is made.
 */
#include "support/gnome_proxy.h"

#include <cstdlib>

#include <gio/gio.h>

namespace vd::test {

void use_memory_settings() { ::setenv("GSETTINGS_BACKEND", "memory", 1); }

void set_gnome_proxy_mode(const std::string& mode) {
  GSettings* settings = g_settings_new("org.gnome.system.proxy");
  g_settings_set_string(settings, "mode", mode.c_str());
  g_object_unref(settings);
}

void set_gnome_proxy_host(const std::string& kind, const std::string& host, int port) {
  // Kind "socks" gives the schema "org.gnome.system.proxy.socks"; g_settings_new aborts the
  // process when a schema is not installed.
  const std::string id = "org.gnome.system.proxy." + kind;
  GSettings* settings = g_settings_new(id.c_str());
  g_settings_set_string(settings, "host", host.c_str());
  g_settings_set_int(settings, "port", port);
  g_object_unref(settings);
}

}  // namespace vd::test
