#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "app/error.h"
#include "platform/guarded.h"
#include "records/capture.h"

namespace vd::engine::browser {

// The persistent capture list, captured.json in the data folder: newest first, one entry per media URL, at most
// kMaxCaptures entries after an insertion. An insertion changes the list in memory only and never waits for the
// disk; save_changes() writes the list whole when it changed. Writes take their copy of the list and then write
// it outside the list's lock, one at a time, so the file always holds one complete state of the list and the last
// write the newest. It filters nothing: callers decide what a capture is. Shared between the browser monitor and
// the page-report listener.
class CapturedUrlStore {
 public:
  static constexpr std::size_t kMaxCaptures = 200;

  // Creates the data folder when missing and reads captured.json from it. A missing file, or one that does not
  // hold a list of captures, gives an empty store (the bad file stays until the next save); a file that cannot
  // be read or is not UTF-8 is an I/O error.
  [[nodiscard]] static app::Result<std::shared_ptr<CapturedUrlStore>> open();

  // Puts a new entry, stamped now, at the front; a media URL already listed changes nothing. True when the list
  // changed. Nothing is written here.
  bool add(std::string_view page_url, std::string_view media_url);
  // Writes the list when it changed since the last write. A failed write leaves the change to the next one.
  [[nodiscard]] app::Status save_changes();
  // A copy of the first `count` entries.
  [[nodiscard]] std::vector<records::CapturedMedia> list(std::size_t count);
  // Empties the list and writes "[]" at once.
  [[nodiscard]] app::Status clear();

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  struct State {
    std::vector<records::CapturedMedia> entries;
    std::uint64_t changes = 0;  // counts every change
    std::uint64_t saved = 0;    // the count the file holds
  };

  CapturedUrlStore(std::filesystem::path path, std::vector<records::CapturedMedia> entries)
      : path_(std::move(path)), state_(State{.entries = std::move(entries)}) {}

  // Writes the list as it stands now, whether or not it changed; the caller holds `writing_`.
  [[nodiscard]] app::Status write_now();

  const std::filesystem::path path_;
  platform::Guarded<State> state_;
  std::mutex writing_;
};

}  // namespace vd::engine::browser
