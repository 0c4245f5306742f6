#pragma once

#include <string>
#include <string_view>

namespace vd::engine {

namespace browser {
class ProbeWebView;
}

// Where the engine's events go: the shell delivers them to the page, tests record them. `payload` is the
// event's compact JSON text. Implementations must be callable from any thread and must not block on the main
// thread's work.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view event, std::string payload) = 0;
  // The Browser Probe window of the application, whose cookies a YouTube download exports first; none where
  // there is no shell.
  [[nodiscard]] virtual browser::ProbeWebView* probe_window() { return nullptr; }
};

}  // namespace vd::engine
