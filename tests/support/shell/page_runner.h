#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "shell/shell.h"

namespace vd::test {

// Runs `body` (the body of an async function) in the page of window `label` and gives its outcome as JSON
// text: {"value": ...} when it returns, {"rejected": ...} when it throws. Call from a thread other than the
// main thread while the shell's loop runs.
[[nodiscard]] std::string run_in_page(shell::Shell& shell, std::string_view label, std::string_view body);

// Waits until `condition` (a script expression) holds in the page of `label`, or fails the test.
void wait_for_page(shell::Shell& shell, std::string_view label, std::string_view condition);

// Runs the shell's loop on this (the main) thread and `scenario` on a second thread; the loop ends when the
// scenario has returned.
void run_scenario(shell::Shell& shell, const std::function<void(shell::Shell&)>& scenario);

}  // namespace vd::test
