/*
 * Receives GLib's structured log records and rewrites each one that passes the filter as a line of
 * the application's log. The writer pulls domain and message out of the record's fields, maps
 * flags to a level and domain to a target, and only then builds the text.
 */
#include "shell/glib_log.h"

#include <mutex>

#include <glib.h>

namespace vd::shell {

namespace {

// The flags are a bit mask that may also carry the fatal or recursion bit, so bits are tested, not
// equality.
log::Level level_of(GLogLevelFlags flags) {
  if ((flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) != 0) {
    return log::Level::Error;
  }
  if ((flags & G_LOG_LEVEL_WARNING) != 0) {
    return log::Level::Warn;
  }
  if ((flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) != 0) {
    return log::Level::Info;
  }
  return log::Level::Debug;
}

GLogWriterOutput write_record(GLogLevelFlags flags, const GLogField* fields, gsize count, gpointer /*unused*/) {
  std::string_view domain;
  std::string_view message;
  for (gsize i = 0; i < count; ++i) {
    const std::string_view key = fields[i].key;
    // Length -1 marks a NUL-terminated string; other fields are binary and cannot be read as C
    // strings.
    if (fields[i].length != -1 || fields[i].value == nullptr) {
      continue;
    }
    if (key == "GLIB_DOMAIN") {
      domain = static_cast<const char*>(fields[i].value);
    } else if (key == "MESSAGE") {
      message = static_cast<const char*>(fields[i].value);
    }
  }
  const log::Level level = level_of(flags);
  const std::string_view target = target_of_domain(domain);
  if (log::passes(level, target)) {
    const std::string text = domain.empty() ? std::string(message) : std::string(domain) + ": " + std::string(message);
    log::write(level, target, text);
  }
  // Filtered records count as handled too, else GLib would pass them to its fallback writer.
  return G_LOG_WRITER_HANDLED;
}

}  // namespace

std::string_view target_of_domain(std::string_view domain) {
  if (domain.starts_with("Gtk") || domain.starts_with("Gdk")) {
    return log::targets::kWindowing;
  }
  if (domain.starts_with("WebKit") || domain.starts_with("JavaScriptCore") || domain.starts_with("WebCore")) {
    return log::targets::kWebView;
  }
  return log::targets::kShell;
}

void route_glib_log() {
  // GLib accepts one writer per process and aborts on a second.
  static std::once_flag routed;
  std::call_once(routed, [] { g_log_set_writer_func(write_record, nullptr, nullptr); });
}

}  // namespace vd::shell
