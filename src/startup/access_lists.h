#pragma once

#include <string_view>

#include "shell/access_list.h"

namespace vd::startup {

inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kBrowserProbeWindow = "browser-probe";

// Window `main` may use every command and the shell's services while it shows the embedded page; window
// `browser-probe` may call report_captured_url and emit media-captured from any http or https page, nothing else.
[[nodiscard]] shell::AccessList make_access_list();

}  // namespace vd::startup
