/*
 * Downloads one chunk of a file into its own part file, as one of several workers sharing a
 * ChunkDownload. Each request is a ChunkTransfer: the head handler checks the answer and opens the
 * part, the body handler writes and counts the pieces, and run() turns how the transfer ended into
 * a FetchEnd or an error. The outer loop reads that result and may ask once more from the chunk's
 * first byte. Workers affect each other only through the atomic counters and the stop token.
 */
#include "engine/downloader/http_chunk_worker.h"

#include <algorithm>

#include <fmt/format.h>

#include "app/logging.h"
#include "engine/downloader/http_answer.h"
#include "engine/downloader/http_download_client.h"
#include "engine/downloader/http_progress.h"
#include "engine/downloader/output_file.h"

namespace vd::engine::downloader {

namespace {

using log::targets::kHttpDownloader;

enum class FetchEnd { Done, WrongRange, Stopped };

// One request for the rest of a chunk; the handlers below see it before and during the body.
class ChunkTransfer {
 public:
  ChunkTransfer(ChunkDownload& download, const HttpChunk& chunk) : download_(download), chunk_(chunk) {}

  [[nodiscard]] std::uint64_t asked_first() const { return chunk_.start + chunk_.existing; }
  [[nodiscard]] const RangeCheck& check() const { return check_; }
  // The whole file came back although If-Range named the version on disk.
  [[nodiscard]] bool whole_despite_if_range() const {
    return check_.answer == RangeAnswer::Whole && !download_.validator.empty();
  }

  app::Result<FetchEnd> run() {
    net::Request request;
    request.url = download_.request.stream.url;
    request.range = net::ByteRange{asked_first(), chunk_.end};
    if (!download_.validator.empty()) {
      // With If-Range, a server holding another version answers with the whole file instead of a
      // 206, and on_head then refuses it.
      request.headers.push_back({"If-Range", download_.validator});
    }
    apply_referer_headers(request.headers, download_.request);

    const auto result = download_.client.stream(
        request, download_.stop, [this](const net::ResponseHead& head) { return on_head(head); },
        [this](std::string_view piece) { return on_body(piece); });
    // Checked first because a handler that fails can only return false, which the client reports
    // as a refused or stopped body; the real cause is kept in error_.
    if (error_) {
      return app::fail(*error_);
    }
    if (auto cancelled = check_cancelled(download_.request.cancel); !cancelled) {
      return app::fail(cancelled.error());
    }
    if (!result) {
      // Once the shared token has tripped, a failed transfer is reported as stopped, so it doesn't
      // hide the sibling's own error.
      if (download_.stop.is_cancelled()) {
        return FetchEnd::Stopped;
      }
      return app::fail(result.error());
    }
    if (result->end == net::BodyEnd::RefusedAtHead) {
      return FetchEnd::WrongRange;
    }
    // A reader stop has two meanings: with full_ set the chunk is complete, otherwise a sibling's
    // failure ended it early.
    if (result->end == net::BodyEnd::StoppedByReader && !full_) {
      return FetchEnd::Stopped;
    }
    if (file_) {
      if (auto closed = file_->close(); !closed) {
        return app::fail(closed.error());
      }
    }
    // The byte count isn't compared with the chunk's length here; a short part is caught when the
    // parts are joined.
    return FetchEnd::Done;
  }

 private:
  bool on_head(const net::ResponseHead& head) {
    check_ = check_range_answer(head, asked_first(), download_.size, download_.validator);
    if (check_.answer == RangeAnswer::WrongOffset) {
      return false;
    }
    if (check_.answer != RangeAnswer::Continues) {
      error_ = app::AppError::other(fmt::format("Server ignored chunk Range (HTTP {})", head.status_text()));
      return false;
    }
    // Opened only after the answer has passed, so a refused one leaves the resumed part untouched.
    auto file = OutputFile::open(chunk_.part_path,
                                 chunk_.existing > 0 ? OutputFile::Mode::Append : OutputFile::Mode::Truncate);
    if (!file) {
      error_ = file.error();
      return false;
    }
    file_.emplace(std::move(*file));
    return true;
  }

  bool on_body(std::string_view piece) {
    if (auto cancelled = check_cancelled(download_.request.cancel); !cancelled) {
      error_ = cancelled.error();
      return false;
    }
    // For a chunk of bytes 1000-1999 with 400 existing and 500 written, room is 100, so a 256-byte
    // piece is cut to 100.
    const std::uint64_t room = chunk_.length() - chunk_.existing - written_;
    const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), room));
    if (auto written = file_->write(piece.substr(0, take)); !written) {
      error_ = written.error();
      return false;
    }
    written_ += take;
    report(take);
    if (take < piece.size()) {
      full_ = true;  // the server sent past the chunk's end; those bytes belong to the next chunk
      return false;
    }
    // A sibling failed: keep the piece in hand (it is good data for the next attempt) and stop.
    return !download_.stop.is_cancelled();
  }

  void report(std::uint64_t bytes) {
    // fetch_add returns the old value, so adding bytes gives the total including this piece
    // without a second load. done starts with the resumed bytes, while received counts this run
    // alone. No lock is held around the callback, so workers may enter it at the same time.
    const auto done = download_.done.fetch_add(bytes) + bytes;
    const auto received = download_.received.fetch_add(bytes) + bytes;
    const auto& callback = download_.request.progress;
    if (!callback) {
      return;
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - download_.started;
    const auto progress = http_progress(done, download_.size, received, elapsed.count());
    (*callback)(progress.percent, download_.size, progress.speed, progress.remaining);
  }

  ChunkDownload& download_;
  const HttpChunk& chunk_;
  RangeCheck check_;
  std::optional<OutputFile> file_;
  std::optional<app::AppError> error_;
  std::uint64_t written_ = 0;
  bool full_ = false;
};

}  // namespace

ChunkOutcome download_http_chunk(ChunkDownload& download, HttpChunk chunk) {
  while (true) {
    ChunkTransfer transfer(download, chunk);
    const auto end = transfer.run();
    if (!end) {
      return {end.error(), false, transfer.whole_despite_if_range()};
    }
    if (*end == FetchEnd::Done) {
      return {};
    }
    if (*end == FetchEnd::Stopped) {
      return {std::nullopt, true};
    }
    // Must be worded before chunk.existing is reset, since asked_first() reads the chunk through a
    // reference.
    const auto wrong = describe_wrong_range(transfer.check(), transfer.asked_first(), download.size);
    // The second pass has existing at 0, so this exit limits the loop to two requests.
    if (chunk.existing == 0) {
      return {app::AppError::other(fmt::format("Server sent chunk {} {}", chunk.index, wrong)), false,
              transfer.check().other_version};
    }
    log::warn(kHttpDownloader, "Server sent chunk {} {}; restarting the chunk from its beginning", chunk.index,
              wrong);
    // Takes the resumed bytes out of the shared progress, as they will be fetched and counted
    // again. With existing at 0, the next on_head truncates the part.
    download.done.fetch_sub(chunk.existing);
    chunk.existing = 0;
  }
}

}  // namespace vd::engine::downloader
