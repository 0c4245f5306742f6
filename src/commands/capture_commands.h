#pragma once

#include "commands/command.h"

namespace vd::commands {

// open_browser_probe {url}: the Browser Probe window opened on the page, or the open one navigated and focused.
Answer open_browser_probe(const CallArgs& args, const States& states);

// close_browser_probe: the probe's follow-up work ended and its window closed; no window is no error.
Answer close_browser_probe(const CallArgs& args, const States& states);

// get_captured_urls: the captures, best first.
Answer get_captured_urls(const CallArgs& args, const States& states);

// clear_captured_urls: the capture list and captured.json emptied.
Answer clear_captured_urls(const CallArgs& args, const States& states);

// report_captured_url {pageUrl, url}: a media URL seen by a probe page; null whether or not it was a capture,
// the store's failure otherwise.
Answer report_captured_url(const CallArgs& args, const States& states);

}  // namespace vd::commands
