#pragma once

#include <optional>

#include "app/error.h"
#include "engine/ytdlp/args.h"
#include "platform/private_dir.h"

namespace vd::engine::ytdlp {

// Every local user can read a command line (/proc/<pid>/cmdline), so a "--proxy" whose URL carries credentials
// leaves `args`: it goes into a yt-dlp configuration file of mode 0600 in a private folder, which the arguments
// name instead ("--config-locations <file>" in its place). The folder, and the file with it, goes with the
// returned value, which must outlive the yt-dlp process. Nothing changes, and none is returned, for a proxy
// without credentials or no proxy.
[[nodiscard]] app::Result<std::optional<platform::PrivateDir>> move_proxy_credentials_to_config(ArgList& args);

}  // namespace vd::engine::ytdlp
