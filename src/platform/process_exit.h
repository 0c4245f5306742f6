#pragma once

// The process's exit: begun once, when the application has saved what it must keep, and never undone.
//
// From the moment it begins:
// - every CancelToken reads as cancelled (never as a passed deadline), so each wait, transfer and child-process
//   wait of every task ends within its poll interval, whichever token it was given;
// - no child process starts any more: Child::spawn and Child::start_detached fail with operation_canceled;
// - every child still running is killed with its process group. A program started detached is no longer ours
//   and runs on.
// A child is started either wholly before the exit begins (and then killed, unless detached) or not at all.
namespace vd::platform {

// Begins the exit; waits for a child being started meanwhile. Any thread; later calls do nothing.
void begin_exit();

[[nodiscard]] bool exit_begun();

}  // namespace vd::platform
