#pragma once

#include <filesystem>
#include <string>

namespace vd::platform {

// Hands paths to the desktop: no command line is built, the path travels as a file URI. Each returns the failure
// text, empty when the launch was made; nothing waits for the launched program.

// Opens `folder` in the default file manager.
[[nodiscard]] std::string open_folder(const std::filesystem::path& folder);

// Shows `item` selected in its folder through the file manager's ShowItems call on the session bus; without a bus
// or a file manager that answers it, opens the folder that holds `item`.
[[nodiscard]] std::string reveal_item(const std::filesystem::path& item);

// Opens `file` in the application the desktop associates with its type.
[[nodiscard]] std::string open_with_default_app(const std::filesystem::path& file);

}  // namespace vd::platform
