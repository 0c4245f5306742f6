/*
 * Starts logging, describes the application and its single window to the shell, then hands control
 * to the shell's run, whose return value becomes the result.
 */
#include "app/startup/startup.h"

#include <string_view>

#include <glib.h>

#include "app/logging.h"
#include "app/startup/access_lists.h"
#include "platform/shell/page_scheme.h"
#include "platform/shell/shell.h"

namespace vd::app {

namespace {

constexpr std::string_view kApplicationId = "com.strevo.VideoDownloader";

bool has_flag(int argc, char** argv, std::string_view flag) {
  // argv[0] is by convention the program name, so the search starts at 1.
  for (int i = 1; i < argc; ++i) {
    if (argv[i] == flag) {
      return true;
    }
  }
  return false;
}

platform::shell::WindowSpec main_window_spec() {
  return {
      .label = std::string(kMainWindow),
      .title = "Strevo Video Downloader",
      .url = std::string(platform::shell::kPageScheme) + "://" + std::string(platform::shell::kPageHost) +
             "/index.html",
      .width = 1100,
      .height = 720,
      .min_width = 900,
      .min_height = 600,
  };
}

// Renaming this directory would start the shell on a different one and leave the existing data
// behind.
std::filesystem::path web_data_dir() { return std::filesystem::path(g_get_user_data_dir()) / "RizuviDodizEdivededir"; }

}  // namespace

int run(int argc, char** argv) {
  // Comes first so that building the shell can already log.
  log::init_logging();
  platform::shell::Shell shell({
      .application_id = std::string(kApplicationId),
      .data_dir = web_data_dir(),
      .automation = has_flag(argc, argv, "--automation"),
      .access = make_access_list(),
      .windows = {main_window_spec()},
  });
  return shell.run();
}

}  // namespace vd::app
