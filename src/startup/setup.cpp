#include "startup/setup.h"

#include <memory>

#include "engine/browser/browser_monitor.h"
#include "engine/tools/provision.h"

namespace vd::startup {

namespace {

// Ends the shell's hold when the last holder lets go: the job when it has run, or the runtime when it drops it.
class HoldRelease {
 public:
  explicit HoldRelease(shell::Shell& shell) : shell_(shell) {}
  HoldRelease(const HoldRelease&) = delete;
  HoldRelease& operator=(const HoldRelease&) = delete;
  ~HoldRelease() { shell_.release(); }

 private:
  shell::Shell& shell_;
};

}  // namespace

void setup(shell::Shell& shell, platform::Runtime& runtime, const commands::States& states) {
  listen_for_captures(shell, states);
  shell.hold();
  auto release = std::make_shared<const HoldRelease>(shell);
  runtime.spawn([release = std::move(release)] { engine::tools::ensure_ytdlp_at_startup(); });
}

void listen_for_captures(shell::Shell& shell, const commands::States& states) {
  if (states.browser && states.probe) {
    shell.listen(std::string(engine::browser::kMediaCapturedEvent),
                 [probe = states.probe, store = states.browser->store,
                  captured = states.browser->captured](const std::string& payload) {
                   engine::browser::handle_media_captured(*probe, store, captured, payload);
                 });
  }
}

}  // namespace vd::startup
