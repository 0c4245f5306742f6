#pragma once

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include "platform/invoke_call.h"

namespace vd::shell {

// Shows the desktop's native open dialog for `options` ({directory, multiple, title, filters: [{name,
// extensions}]}) over `parent` and answers with the chosen path (an array of paths when `multiple`), or null
// when the user cancels. Main thread; returns at once.
void open_file_dialog(GtkWindow* parent, const nlohmann::json& options, platform::Responder responder);

}  // namespace vd::shell
