#include "engine/browser/media_hook.h"

namespace vd::engine::browser {

namespace {

// Both texts are the script files themselves, embedded by the build.
constexpr std::string_view kHookScript =
#include "engine/browser/media_hook.js.inc"
    ;

constexpr std::string_view kRescanScript =
#include "engine/browser/media_rescan.js.inc"
    ;

}  // namespace

std::string_view probe_hook_script() { return kHookScript; }

std::string_view probe_rescan_script() { return kRescanScript; }

std::string probe_reinjection_script() { return "window.__morlintHooked=false;" + std::string(kHookScript); }

}  // namespace vd::engine::browser
