#pragma once

#include <webkit2/webkit2.h>

namespace vd::shell {

// For views driven by WebDriver only: the top-level page repaints one nearly transparent pixel four times a second.
// WebKit answers a screenshot after the page's next painted update, and a page painted on the CPU paints nothing
// while it is idle, so without this a screenshot of an idle window never answers. Runs in a script world of its own.
void install_automation_repaint(WebKitUserContentManager* manager);

}  // namespace vd::shell
