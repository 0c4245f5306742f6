#pragma once

#include <string>
#include <string_view>

#include "commands/command.h"
#include "engine/event_sink.h"
#include "shell/shell.h"

namespace vd::startup {

// The engine's events to the pages: queued for the main thread and delivered to every page listening to them.
// Callable from any thread; never waits for the main thread. Also the commands' way to end the application.
class PageEvents final : public engine::EventSink, public commands::AppControl {
 public:
  explicit PageEvents(shell::Shell& shell) : shell_(shell) {}

  void emit(std::string_view event, std::string payload) override {
    shell_.emit(std::string(event), std::move(payload));
  }

  void exit(int status) override { shell_.exit(status); }

 private:
  shell::Shell& shell_;
};

}  // namespace vd::startup
