#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "app/error.h"
#include "records/json/json.h"

namespace vd::app {

// A JSON layer error as AppError::Json, holding the reader's or writer's message (with its position).
[[nodiscard]] inline AppError json_error(const records::json::Error& error) { return AppError::json(error.text()); }

// Replaces the file at `path` with `text` so that a crash leaves either the old or the new content: creates the
// missing parent folders, writes a temporary file of its own beside the target ("<name>.tmp.<unique>", created
// exclusively, so concurrent writers never share one), flushes it to disk and renames it over the target. The
// temporary file is removed when a step fails.
Status write_json_atomic(const std::filesystem::path& path, std::string_view text);

// A stored file that exists but does not read would be overwritten by the next save, so it is renamed to the
// first free name of "<name>.bad", "<name>.bad.1", ... (an earlier copy is never replaced) and a Warn line under
// `log_target` says why and where it went.
void keep_unreadable_file(const std::filesystem::path& path, std::string_view why, std::string_view log_target);

// The bytes of a stored file; none when it is missing, or when it exists but cannot be opened or read, in which
// case it is kept aside as above.
[[nodiscard]] std::optional<std::string> read_stored_file(const std::filesystem::path& path,
                                                          std::string_view log_target);

// The pretty form of `value`, saved as above; a value that cannot be written leaves the file untouched.
template <class T>
  requires(!std::is_convertible_v<const T&, std::string_view>)
Status write_json_atomic(const std::filesystem::path& path, const T& value) {
  auto text = records::json::to_pretty(value);
  if (!text) return fail(json_error(text.error()));
  return write_json_atomic(path, *text);
}

}  // namespace vd::app
