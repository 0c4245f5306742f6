#pragma once

#include "commands/command.h"

namespace vd::commands {

// probe_url {url, capturedUrls?, cancelPrevious?}: the page analysis of one URL (in the form yt-dlp is given)
// under the 50-second limit. With cancelPrevious the running probes are cancelled first, even for a bad URL.
Answer probe_url(const CallArgs& args, const States& states);

// probe_with_capture {pageUrl, capturedUrls}: the analysis of a page with media captured from it; always cancels
// the running probes first, unless the capture list is empty.
Answer probe_with_capture(const CallArgs& args, const States& states);

// cancel_probe: kills the running probe's yt-dlp processes and makes every probe under way count as cancelled.
Answer cancel_probe(const CallArgs& args, const States& states);

// probe_playlist {url, cancelPrevious?}: the flat entry list of a playlist, channel or user page. With
// cancelPrevious the running probes are cancelled first, even when the URL then turns out invalid.
Answer probe_playlist(const CallArgs& args, const States& states);

}  // namespace vd::commands
