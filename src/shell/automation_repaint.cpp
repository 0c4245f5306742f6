/*
 * Adds a user script that keeps a page painting: after the document is parsed it appends one fixed
 * element in the corner and changes its colour on a timer.
 */
#include "shell/automation_repaint.h"

namespace vd::shell {

namespace {

constexpr const char* kRepaintWorld = "vdAutomationRepaint";

// The two colours must differ, since setting the same one again would repaint nothing. The element
// takes no clicks and is hidden from assistive tools, so the page behaves as without it.
constexpr const char* kRepaintScript = R"JS((() => {
  const dot = document.createElement('div');
  dot.setAttribute('aria-hidden', 'true');
  Object.assign(dot.style, {
    position: 'fixed', right: '0', bottom: '0', width: '1px', height: '1px', pointerEvents: 'none',
    zIndex: '2147483647',
  });
  document.documentElement.append(dot);
  let shown = false;
  setInterval(() => {
    shown = !shown;
    dot.style.backgroundColor = shown ? 'rgba(0, 0, 0, 0.01)' : 'transparent';
  }, 250);
})();
)JS";

}  // namespace

void install_automation_repaint(WebKitUserContentManager* manager) {
  WebKitUserScript* script =
      webkit_user_script_new_for_world(kRepaintScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, kRepaintWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  // The manager keeps its own reference, so the one from the constructor is dropped here.
  webkit_user_script_unref(script);
}

}  // namespace vd::shell
