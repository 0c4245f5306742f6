/*
 * Writes playlist entries and whole playlists as compact JSON; both overloads share one template,
 * which turns a writer failure into the application's JSON error.
 */
#include "engine/probe/playlist_info.h"

#include "records/json/json.h"

namespace vd::engine::probe {

namespace {

template <class T>
app::Result<std::string> compact(const T& value) {
  auto text = records::json::to_compact(value);
  if (!text) {
    return app::fail(app::AppError::json(text.error().text()));
  }
  return std::move(text).value();
}

}  // namespace

app::Result<std::string> serialize(const PlaylistEntry& entry) { return compact(entry); }

app::Result<std::string> serialize(const PlaylistInfo& info) { return compact(info); }

}  // namespace vd::engine::probe
