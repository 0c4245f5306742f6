#pragma once

#include "commands/command.h"

namespace vd::commands {

// cancel_probe: kills the running probe's yt-dlp processes and makes every probe under way count as cancelled.
Answer cancel_probe(const CallArgs& args, const States& states);

// probe_playlist {url, cancelPrevious?}: the flat entry list of a playlist, channel or user page. With
// cancelPrevious the running probes are cancelled first, even when the URL then turns out invalid.
Answer probe_playlist(const CallArgs& args, const States& states);

}  // namespace vd::commands
