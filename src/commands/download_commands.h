#pragma once

#include "commands/command.h"

namespace vd::commands {

// add_download {url, opts?}: one task for the URL (in the form yt-dlp is given), created, saved and started;
// answers the task as created (pending).
Answer add_download(const CallArgs& args, const States& states);

// add_batch_download {urls, opts?}: a task for each URL that passes the URL check, in order; URLs that fail it or
// whose task cannot be made are skipped with a log line. Answers the created tasks.
Answer add_batch_download(const CallArgs& args, const States& states);

// add_playlist_download {url, opts?}: a task for each entry of the playlist, listed before the task manager is
// locked; entries are queued as listed. Answers the created tasks.
Answer add_playlist_download(const CallArgs& args, const States& states);

}  // namespace vd::commands
