#pragma once

#include <filesystem>
#include <string_view>
#include <type_traits>

#include "app/error.h"
#include "records/json/json.h"

namespace vd::app {

// A JSON layer error as AppError::Json, holding the reader's or writer's message (with its position).
[[nodiscard]] inline AppError json_error(const records::json::Error& error) { return AppError::json(error.text()); }

// Replaces the file at `path` with `text` so that a crash leaves either the old or the new content: creates the
// missing parent folders, writes "<path with its extension replaced by json.tmp>", flushes it to disk and renames
// it over the target. The temporary file is removed when a step fails.
Status write_json_atomic(const std::filesystem::path& path, std::string_view text);

// The pretty form of `value`, saved as above; a value that cannot be written leaves the file untouched.
template <class T>
  requires(!std::is_convertible_v<const T&, std::string_view>)
Status write_json_atomic(const std::filesystem::path& path, const T& value) {
  auto text = records::json::to_pretty(value);
  if (!text) return fail(json_error(text.error()));
  return write_json_atomic(path, *text);
}

}  // namespace vd::app
