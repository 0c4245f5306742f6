#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vd::shell {

// The origin of a page address: "scheme://host" plus ":port" when the address names one; empty when the
// address has no host (about:blank, data: and the like).
[[nodiscard]] std::string origin_of(std::string_view uri);

// What one window may do, by the origin of the page it shows.
struct Capability {
  std::string window;
  // Origins served exactly ("app://localhost"); a page of any other origin gets nothing from this capability.
  std::set<std::string> origins;
  // Also every http and https origin (pages the user browses to).
  bool remote_pages = false;
  std::set<std::string> commands;
  // Events a page may emit; "*" stands for every event.
  std::set<std::string> emit_events;
  // Listening to events, the file dialog and the opener.
  bool shell_services = false;
};

enum class Verdict { Allowed, NotAllowed, NotFound };

// The access lists of all windows, checked on every call before anything runs.
class AccessList {
 public:
  // `known_commands` are the command names that exist in any permission: a name outside them is not found
  // rather than refused.
  AccessList(std::set<std::string> known_commands, std::vector<Capability> capabilities);

  [[nodiscard]] Verdict command(std::string_view window, std::string_view page_uri, std::string_view name) const;
  [[nodiscard]] bool may_emit(std::string_view window, std::string_view page_uri, std::string_view event) const;
  [[nodiscard]] bool may_use_services(std::string_view window, std::string_view page_uri) const;

 private:
  [[nodiscard]] std::vector<const Capability*> matching(std::string_view window, std::string_view page_uri) const;

  std::set<std::string, std::less<>> known_commands_;
  std::vector<Capability> capabilities_;
};

}  // namespace vd::shell
