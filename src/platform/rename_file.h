#pragma once

#include <filesystem>

namespace vd::platform {

// Renames `from` to `to` unless something already stands at `to`, which is never replaced. Returns 0, EEXIST for
// a taken name, or the errno of another failure. On a file system that cannot refuse to replace, it looks first.
[[nodiscard]] int rename_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace vd::platform
