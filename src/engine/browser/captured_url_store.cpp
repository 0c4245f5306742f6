/*
 * Keeps a list of captured media URLs in memory and mirrors it to one JSON file. Opening reads the
 * file into the list; add() then changes memory and raises a change counter, which save_changes()
 * compares with the count last written. Saving and clearing both end in write_now(), holding the
 * writing mutex first and taking the state lock only for short moments inside it.
 */
#include "engine/browser/captured_url_store.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "app/json_file.h"
#include "app/locale.h"
#include "platform/read_file.h"
#include "platform/unicode.h"

namespace vd::engine::browser {

namespace {

constexpr std::string_view kFileName = "captured.json";

// The stored list; an empty one when the file is missing or holds no list of captures.
app::Result<std::vector<records::CapturedMedia>> read_entries(const std::filesystem::path& path) {
  struct stat metadata {};
  if (::stat(path.c_str(), &metadata) != 0) {
    return {};
  }
  const auto bytes = platform::read_whole_file(path);
  if (!bytes) {
    return app::fail(app::AppError::io_errno(errno != 0 ? errno : EIO));
  }
  if (!platform::is_valid_utf8(*bytes)) {
    return app::fail(app::AppError::io_text("stream did not contain valid UTF-8"));
  }
  auto entries = records::json::from_text<std::vector<records::CapturedMedia>>(*bytes);
  if (!entries) {
    return {};
  }
  return std::move(*entries);
}

}  // namespace

app::Result<std::shared_ptr<CapturedUrlStore>> CapturedUrlStore::open() {
  auto folder = app::ensure_app_data_dir();
  if (!folder) {
    return app::fail(std::move(folder).error());
  }
  auto path = *folder / kFileName;
  // Cleared so that read_entries() can tell whether a failed read set it; when it stays 0, the
  // error is reported as EIO.
  errno = 0;
  auto entries = read_entries(path);
  if (!entries) {
    return app::fail(std::move(entries).error());
  }
  return std::shared_ptr<CapturedUrlStore>(new CapturedUrlStore(std::move(path), std::move(*entries)));
}

bool CapturedUrlStore::add(std::string_view page_url, std::string_view media_url) {
  auto state = state_.lock();
  auto& entries = state->entries;
  const bool listed =
      std::ranges::any_of(entries, [&](const records::CapturedMedia& entry) { return entry.media_url == media_url; });
  if (listed) {
    return false;
  }
  entries.insert(entries.begin(), records::CapturedMedia{.page_url = std::string(page_url),
                                                         .media_url = std::string(media_url),
                                                         .captured_at = records::json::UtcTime::now()});
  // The new entry is at the front, so the cut drops the oldest: with 200 entries an insertion
  // gives 201 and the last one goes.
  if (entries.size() > kMaxCaptures) {
    entries.resize(kMaxCaptures);
  }
  ++state->changes;
  return true;
}

app::Status CapturedUrlStore::save_changes() {
  std::scoped_lock writing(writing_);
  {
    // This lock ends with the block, because write_now() takes it again itself.
    auto state = state_.lock();
    if (state->changes == state->saved) {
      return {};
    }
  }
  return write_now();
}

std::vector<records::CapturedMedia> CapturedUrlStore::list(std::size_t count) {
  auto state = state_.lock();
  const auto& entries = state->entries;
  const auto end = entries.begin() + static_cast<std::ptrdiff_t>(std::min(count, entries.size()));
  return {entries.begin(), end};
}

app::Status CapturedUrlStore::clear() {
  std::scoped_lock writing(writing_);
  {
    auto state = state_.lock();
    state->entries.clear();
    // Counted as a change, so if the write below fails, the next save_changes() tries it again.
    ++state->changes;
  }
  return write_now();
}

app::Status CapturedUrlStore::write_now() {
  std::vector<records::CapturedMedia> entries;
  std::uint64_t changes = 0;
  {
    auto state = state_.lock();
    entries = state->entries;
    changes = state->changes;
  }
  // Made again readable by its owner only when it went away since the store was opened.
  if (auto folder = app::ensure_app_data_dir(); !folder) {
    return app::fail(std::move(folder).error());
  }
  if (auto written = app::write_json_atomic(path_, entries); !written) {
    return written;
  }
  // Stores the count taken with the copy, not the current one. If the copy was made at 5 and an
  // add() raised the count to 6 during the write, saved becomes 5 and the next save_changes()
  // writes again.
  state_.lock()->saved = changes;
  return {};
}

}  // namespace vd::engine::browser
