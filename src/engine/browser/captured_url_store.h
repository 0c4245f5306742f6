#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "app/error.h"
#include "platform/guarded.h"
#include "records/capture.h"

namespace vd::engine::browser {

// The persistent capture list, captured.json in the data folder: newest first, one entry per media URL, at most
// kMaxCaptures entries after an insertion. The list is written whole after every change, under the same lock that
// guards it, so the file always holds one complete state of the list. It filters nothing: callers decide what a
// capture is. Shared between the browser monitor and the page-report listener.
class CapturedUrlStore {
 public:
  static constexpr std::size_t kMaxCaptures = 200;

  // Creates the data folder when missing and reads captured.json from it. A missing file, or one that does not
  // hold a list of captures, gives an empty store (the bad file stays until the next save); a file that cannot
  // be read or is not UTF-8 is an I/O error.
  [[nodiscard]] static app::Result<std::shared_ptr<CapturedUrlStore>> open();

  // Puts a new entry, stamped now, at the front and saves; a media URL already listed changes nothing and saves
  // nothing. A failed save keeps the change in memory and returns the error.
  [[nodiscard]] app::Status add(std::string_view page_url, std::string_view media_url);
  // A copy of the first `count` entries.
  [[nodiscard]] std::vector<records::CapturedMedia> list(std::size_t count);
  // Empties the list and saves "[]".
  [[nodiscard]] app::Status clear();

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  CapturedUrlStore(std::filesystem::path path, std::vector<records::CapturedMedia> entries)
      : path_(std::move(path)), entries_(std::move(entries)) {}

  [[nodiscard]] app::Status save(const std::vector<records::CapturedMedia>& entries) const;

  const std::filesystem::path path_;
  platform::Guarded<std::vector<records::CapturedMedia>> entries_;
};

}  // namespace vd::engine::browser
