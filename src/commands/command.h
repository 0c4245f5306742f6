#pragma once

#include <memory>
#include <span>
#include <string_view>

#include "app/config.h"
#include "commands/frame.h"
#include "engine/browser/browser_monitor.h"
#include "engine/event_sink.h"
#include "engine/task_manager/task_manager.h"
#include "platform/guarded.h"
#include "platform/invoke_call.h"
#include "update/update_origin.h"

namespace vd::commands {

// The running application, as far as commands may steer it.
class AppControl {
 public:
  virtual ~AppControl() = default;
  // Ends the application with `status` through its ordinary exit path (the exit steps included). Any thread.
  virtual void exit(int status) = 0;
};

// The shared states that start-up registers, under their names in the command table. Each call gets its own
// copy of the references for as long as it runs.
struct States {
  // `taskManager`: the task manager behind its own lock.
  std::shared_ptr<platform::Guarded<engine::task_manager::TaskManager>> task_manager;
  // `config`: the settings, the very object the task manager reads.
  std::shared_ptr<platform::Guarded<app::AppConfig>> config;
  // `app`: the application handle's events to the pages; started downloads keep a share of it.
  std::shared_ptr<engine::EventSink> app;
  // `browser`: the Browser Probe's shared state: its captures, in memory and in captured.json.
  std::shared_ptr<engine::browser::BrowserMonitor> browser;
  // The application handle as the Browser Probe reaches it: the page events above, the runtime its follow-up
  // tasks run on, and the probe window.
  std::shared_ptr<const engine::browser::ProbeApp> probe;
  // `app` too: the application's own exit.
  std::shared_ptr<AppControl> app_control;
  // Where updates come from; none means no update source.
  std::shared_ptr<const update::UpdateOrigin> update_origin;
};

enum class Runs {
  AtOnce,  // answered on the thread that received the call, before the dispatcher returns
  AsTask,  // a task on the runtime answers when it ends
};

struct Command {
  std::string_view name;
  Runs runs;
  // Reads the arguments in table order, takes the states, runs and gives the one answer.
  Answer (*body)(const CallArgs& args, const States& states);
};

// Runs `command` for `call` on the calling thread and answers the call.
void run_command(const Command& command, platform::InvokeCall& call, const States& states);

// Every command that is served, in the order of the command table.
[[nodiscard]] std::span<const Command> command_table();

}  // namespace vd::commands
