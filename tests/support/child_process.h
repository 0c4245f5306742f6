#pragma once

#include <functional>
#include <string>

namespace vd::test {

struct ChildResult {
  int exit_code = -1;  // -1 when the child did not exit normally
  std::string output;  // what the body returned
};

// Runs `body` in a forked child and hands back the text it returned. For code that keeps process-wide state
// (values computed once per process, caches of GLib): each call starts from the parent's state, and the parent
// keeps its own. Call it before the test starts threads of its own.
[[nodiscard]] ChildResult run_in_child(const std::function<std::string()>& body);

}  // namespace vd::test
