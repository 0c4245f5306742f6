/*
 * Connects the browser monitor to the capture event and holds the windows' calls until the yt-dlp
 * check ends.
 */
#include "startup/setup.h"

#include "engine/browser/browser_monitor.h"

namespace vd::startup {

void setup(shell::Shell& shell, YtdlpCheck& ytdlp_check, const commands::States& states) {
  listen_for_captures(shell, states);
  // Comes before `when_done`, which runs the release at once if the check has already ended; a
  // hold taken after that would have no release to follow it.
  shell.hold();
  ytdlp_check.when_done([&shell] { shell.release(); });
}

void listen_for_captures(shell::Shell& shell, const commands::States& states) {
  if (states.browser && states.probe) {
    shell.listen(std::string(engine::browser::kMediaCapturedEvent),
                 [probe = states.probe, browser = states.browser](const std::string& payload) {
                   engine::browser::handle_media_captured(*probe, *browser, payload);
                 });
  }
}

}  // namespace vd::startup
