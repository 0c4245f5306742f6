#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vd::engine::tools {

// The SHA-256 (lower-case hex) published for `file_name` in a checksum file: a line "<sha256>  <name>" whose name
// (without sha256sum's "*" binary marker and without leading folders) is `file_name`; a file holding a single
// sum without a name counts as that file's sum. Nothing when there is no such line.
[[nodiscard]] std::optional<std::string> published_sha256(std::string_view sums_text, std::string_view file_name);

}  // namespace vd::engine::tools
