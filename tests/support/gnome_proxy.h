#pragma once

#include <string>

namespace vd::test {

// GNOME's proxy settings for a test: in-memory settings (never the user's own), the installed schema.
// Call only in a child process (run_in_child): GLib keeps its settings backend for the life of the process.
void use_memory_settings();

void set_gnome_proxy_mode(const std::string& mode);
// kind is "http", "https" or "socks".
void set_gnome_proxy_host(const std::string& kind, const std::string& host, int port);

}  // namespace vd::test
