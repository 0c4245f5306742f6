/*
 * Decides what a window may do from its label and the origin of the page it shows. Each question
 * first gathers the capabilities that match both, then is granted if one of them grants it, so
 * capabilities add up and none takes away from another. An address without an origin matches
 * nothing and is refused.
 */
#include "shell/access_list.h"

#include <algorithm>
#include <memory>

#include <glib.h>

#include "shell/gobject_ptr.h"

namespace vd::shell {

namespace {

bool is_remote(std::string_view origin) { return origin.starts_with("http://") || origin.starts_with("https://"); }

}  // namespace

std::string origin_of(std::string_view uri) {
  const std::string text(uri);
  // Text that does not parse gives null and ends as an empty origin, like an address without a
  // host.
  const UriPtr parsed(g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr));
  if (!parsed || g_uri_get_host(parsed.get()) == nullptr || *g_uri_get_host(parsed.get()) == '\0') {
    return {};
  }
  std::string origin = g_uri_get_scheme(parsed.get());
  origin += "://";
  origin += g_uri_get_host(parsed.get());
  if (const int port = g_uri_get_port(parsed.get()); port != -1) {
    origin += ':' + std::to_string(port);
  }
  return origin;
}

AccessList::AccessList(std::set<std::string> known_commands, std::vector<Capability> capabilities)
    : known_commands_(known_commands.begin(), known_commands.end()), capabilities_(std::move(capabilities)) {}

// The pointers lead into capabilities_, which is not changed after construction, so they hold as
// long as this object does.
std::vector<const Capability*> AccessList::matching(std::string_view window, std::string_view page_uri) const {
  const std::string origin = origin_of(page_uri);
  std::vector<const Capability*> found;
  if (origin.empty()) {
    return found;
  }
  for (const auto& capability : capabilities_) {
    if (capability.window == window &&
        (capability.origins.contains(origin) || (capability.remote_pages && is_remote(origin)))) {
      found.push_back(&capability);
    }
  }
  return found;
}

Verdict AccessList::command(std::string_view window, std::string_view page_uri, std::string_view name) const {
  // Existence is tested before any capability, so an unknown name is NotFound even for a page that
  // has no rights.
  if (!known_commands_.contains(name)) {
    return Verdict::NotFound;
  }
  const auto granted = matching(window, page_uri);
  const bool allowed = std::ranges::any_of(granted, [&](const Capability* c) {
    return c->commands.contains(std::string(name));
  });
  return allowed ? Verdict::Allowed : Verdict::NotAllowed;
}

bool AccessList::may_emit(std::string_view window, std::string_view page_uri, std::string_view event) const {
  return std::ranges::any_of(matching(window, page_uri), [&](const Capability* c) {
    return c->emit_events.contains("*") || c->emit_events.contains(std::string(event));
  });
}

bool AccessList::may_use_services(std::string_view window, std::string_view page_uri) const {
  return std::ranges::any_of(matching(window, page_uri), [](const Capability* c) { return c->shell_services; });
}

}  // namespace vd::shell
