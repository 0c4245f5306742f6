#pragma once

#include <string>
#include <string_view>

#include "commands/command.h"
#include "engine/browser/probe_web_view.h"
#include "engine/event_sink.h"
#include "shell/shell.h"

namespace vd::startup {

// The engine's events to the pages: queued for the main thread and delivered to every page listening to them.
// Callable from any thread; never waits for the main thread. Also the commands' way to end the application.
class PageEvents final : public engine::EventSink, public commands::AppControl {
 public:
  // Both outlive every task that holds this object.
  explicit PageEvents(shell::Shell& shell, engine::browser::ProbeWebView* probe_window = nullptr)
      : shell_(shell), probe_window_(probe_window) {}

  void emit(std::string_view event, std::string payload) override {
    shell_.emit(std::string(event), std::move(payload));
  }

  void exit(int status) override { shell_.exit(status); }
  engine::browser::ProbeWebView* probe_window() override { return probe_window_; }

 private:
  shell::Shell& shell_;
  engine::browser::ProbeWebView* probe_window_;
};

}  // namespace vd::startup
