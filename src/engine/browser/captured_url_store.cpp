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
  errno = 0;
  auto entries = read_entries(path);
  if (!entries) {
    return app::fail(std::move(entries).error());
  }
  return std::shared_ptr<CapturedUrlStore>(new CapturedUrlStore(std::move(path), std::move(*entries)));
}

app::Status CapturedUrlStore::add(std::string_view page_url, std::string_view media_url) {
  auto entries = entries_.lock();
  const bool listed =
      std::ranges::any_of(*entries, [&](const records::CapturedMedia& entry) { return entry.media_url == media_url; });
  if (listed) {
    return {};
  }
  entries->insert(entries->begin(), records::CapturedMedia{.page_url = std::string(page_url),
                                                           .media_url = std::string(media_url),
                                                           .captured_at = records::json::UtcTime::now()});
  if (entries->size() > kMaxCaptures) {
    entries->resize(kMaxCaptures);
  }
  return save(*entries);
}

std::vector<records::CapturedMedia> CapturedUrlStore::list(std::size_t count) {
  auto entries = entries_.lock();
  const auto end = entries->begin() + static_cast<std::ptrdiff_t>(std::min(count, entries->size()));
  return {entries->begin(), end};
}

app::Status CapturedUrlStore::clear() {
  auto entries = entries_.lock();
  entries->clear();
  return save(*entries);
}

app::Status CapturedUrlStore::save(const std::vector<records::CapturedMedia>& entries) const {
  // Made again readable by its owner only when it went away since the store was opened.
  if (auto folder = app::ensure_app_data_dir(); !folder) {
    return app::fail(std::move(folder).error());
  }
  return app::write_json_atomic(path_, entries);
}

}  // namespace vd::engine::browser
