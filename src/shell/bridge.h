#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/invoke_call.h"
#include "shell/access_list.h"
#include "shell/shell_window.h"

namespace vd::shell {

// The page side of the shell: every message a page interface posts comes here, is checked against the access
// lists and goes to the dispatcher (commands), the event hub (emit, listen), the file dialog or the opener.
// Events reach the pages as function calls with the payload as an argument, never as script text.
class Bridge {
 public:
  // Takes a handled call over and answers it, or leaves it untouched and returns false (not a known command).
  using Dispatcher = std::function<bool(platform::InvokeCall& call)>;
  // An application-wide listener of events that pages emit; it gets the payload's JSON text.
  using Listener = std::function<void(const std::string& payload)>;
  using WindowVisitor = std::function<void(const std::function<void(ShellWindow&)>&)>;

  Bridge(AccessList access, WindowVisitor windows);
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;
  ~Bridge();

  // Main thread.
  void set_dispatcher(Dispatcher dispatcher) { dispatcher_ = std::move(dispatcher); }
  void listen(std::string event, Listener listener);
  void handle(ShellWindow& window, const std::string& message, platform::Responder responder);

  // Any thread: queues the event and wakes the main loop, which hands it to every page listening to it.
  void emit(std::string event, std::string payload_json);

 private:
  struct Outbox {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> events;
    bool scheduled = false;
    Bridge* bridge = nullptr;  // cleared when the bridge goes; read and cleared on the main thread only
  };

  void invoke(ShellWindow& window, const nlohmann::json& request, platform::Responder responder);
  void page_emit(ShellWindow& window, const nlohmann::json& request, platform::Responder responder);
  void services(ShellWindow& window, const std::string& kind, const nlohmann::json& request, platform::Responder responder);
  void deliver_queued();
  void deliver(const std::string& event, const std::string& payload_json);

  AccessList access_;
  WindowVisitor windows_;
  Dispatcher dispatcher_;
  std::multimap<std::string, Listener> listeners_;
  std::shared_ptr<Outbox> outbox_;
};

// The error answer for a text the shell itself makes ("Command x not found").
[[nodiscard]] std::string json_text(std::string_view text);

}  // namespace vd::shell
