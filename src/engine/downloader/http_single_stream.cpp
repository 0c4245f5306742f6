/*
 * Downloads over one connection into the temporary file and finishes it. download_single_stream
 * settles how many bytes on disk can be kept, then runs one StreamTransfer for each GET until one
 * ends without asking for a restart. Inside a transfer, on_head judges the answer and opens the
 * file that on_body writes to. Both return false to stop the stream and leave the reason in a
 * member, which run() reads once the stream call is over.
 */
#include "engine/downloader/http_single_stream.h"

#include <chrono>
#include <optional>

#include <fmt/format.h>

#include "app/logging.h"
#include "engine/downloader/http_answer.h"
#include "engine/downloader/http_download_client.h"
#include "engine/downloader/http_partial_files.h"
#include "engine/downloader/http_progress.h"
#include "engine/downloader/output_file.h"

namespace vd::engine::downloader {

namespace {

using log::targets::kHttpDownloader;
constexpr long kRangeNotSatisfiable = 416;

enum class StreamEnd { Done, Finalize, Restart };

// A missing file counts as 0 bytes. The error has to be tested, because file_size then returns the
// largest value of its type, which would look like a huge partial file.
std::uint64_t file_length_or_zero(const std::filesystem::path& path) {
  std::error_code error;
  const auto length = std::filesystem::file_size(path, error);
  return error ? 0 : length;
}

// One GET of the stream, continuing from `existing` bytes when there are any.
class StreamTransfer {
 public:
  StreamTransfer(const SingleStreamDownload& download, const std::filesystem::path& temporary,
                 std::uint64_t existing)
      : download_(download), temporary_(temporary), content_type_(download.content_type), existing_(existing) {}

  [[nodiscard]] const std::string& content_type() const { return content_type_; }

  app::Result<StreamEnd> run() {
    const auto& request = download_.request;
    net::Request get;
    get.url = request.stream.url;
    if (existing_ > 0) {
      // Offsets count from 0, so with 500 bytes on disk the first byte needed is number 500; no
      // end is given, which asks for all the rest.
      get.range = net::ByteRange{existing_, std::nullopt};
      if (!download_.validator.empty()) {
        // If-Range makes the server send the range only while its version still matches, and the
        // whole file otherwise, so that two versions are not joined in one file.
        get.headers.push_back({"If-Range", download_.validator});
      }
    }
    apply_referer_headers(get.headers, request);

    const auto result = download_.client.stream(
        get, download_.token, [this](const net::ResponseHead& head) { return on_head(head); },
        [this](std::string_view piece) { return on_body(piece); });
    // The order of these checks decides what is reported. error_ names the exact cause for which a
    // callback stopped; a cancel comes before the client's result, so a stream it broke off is
    // reported as cancelled and not as a transfer error.
    if (error_) {
      return app::fail(*error_);
    }
    if (auto cancelled = check_cancelled(request.cancel); !cancelled) {
      return app::fail(cancelled.error());
    }
    if (!result) {
      return app::fail(result.error());
    }
    // These flags are reached only when `result` holds no error, so a false from on_head must not
    // make the client report a failure.
    if (finalize_) {
      return StreamEnd::Finalize;
    }
    if (restart_) {
      return StreamEnd::Restart;
    }
    return finish();
  }

 private:
  bool on_head(const net::ResponseHead& head) {
    if (head.status == kRangeNotSatisfiable && download_.size > 0 && existing_ == download_.size) {
      finalize_ = true;
      return false;
    }
    const auto check = check_range_answer(head, existing_, download_.size, download_.validator);
    switch (check.answer) {
      case RangeAnswer::Refused:
        error_ = app::AppError::other(fmt::format("Download failed (HTTP {})", head.status_text()));
        return false;
      case RangeAnswer::WrongOffset:
        return refuse_wrong_range(check);
      case RangeAnswer::Whole:
        if (existing_ > 0) {
          log::warn(kHttpDownloader, "Server ignored Range; restarting native download from byte 0");
          // The body of this same answer is then used from its first byte: with existing_ at 0,
          // open_temporary truncates the file, and no second request is needed.
          existing_ = 0;
        }
        break;
      case RangeAnswer::Continues:
        if (existing_ > 0) {
          log::info(kHttpDownloader, "Resuming native download at byte {}", existing_);
        }
        break;
    }
    return open_temporary(head);
  }

  bool refuse_wrong_range(const RangeCheck& check) {
    const auto wrong = describe_wrong_range(check, existing_, download_.size);
    // A request that already began at byte 0 would only be repeated by a restart, so it fails
    // instead.
    if (existing_ == 0) {
      error_ = app::AppError::other(fmt::format("Server sent the download {}", wrong));
    } else {
      log::warn(kHttpDownloader, "Server sent the download {}; restarting native download from byte 0", wrong);
      restart_ = true;
    }
    return false;
  }

  bool open_temporary(const net::ResponseHead& head) {
    if (const auto type = head.header("content-type")) {
      content_type_ = *type;
    }
    if (download_.size > 0) {
      expected_ = download_.size;
    } else if (const auto length = head.content_length(); length && *length > 0) {
      // The length of a partial answer covers just the bytes being sent: 400 announced with 600 on
      // disk make 1000.
      expected_ = *length + existing_;
    }
    if (existing_ == 0) {
      // The file starts afresh, so the version it holds is the one this answer names.
      const auto validator = resource_validator(head);
      if (!validator.empty() && validator != download_.validator) {
        // The note is written before the file is opened, and a failure stops the transfer, so new
        // bytes are not stored under the note of another version.
        if (auto noted = write_source_note(download_.out, {download_.request.stream.url, validator}); !noted) {
          error_ = noted.error();
          return false;
        }
      }
    }
    auto file = OutputFile::open(temporary_, existing_ > 0 ? OutputFile::Mode::Append : OutputFile::Mode::Truncate);
    if (!file) {
      error_ = file.error();
      return false;
    }
    file_.emplace(std::move(*file));
    // done_ begins with the kept bytes while received_ stays at 0, which keeps the speed to what
    // this transfer fetched.
    done_ = existing_;
    started_ = std::chrono::steady_clock::now();
    return true;
  }

  bool on_body(std::string_view piece) {
    if (auto cancelled = check_cancelled(download_.request.cancel); !cancelled) {
      error_ = cancelled.error();
      return false;
    }
    if (auto written = file_->write(piece); !written) {
      error_ = written.error();
      return false;
    }
    done_ += piece.size();
    received_ += piece.size();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started_;
    report_http_progress(download_.request, done_, expected_, received_, elapsed.count());
    return true;
  }

  app::Result<StreamEnd> finish() {
    if (file_) {
      // Closing comes first, so its errors are reported and the file is no longer open when the
      // caller inspects and renames it.
      if (auto closed = file_->close(); !closed) {
        return app::fail(closed.error());
      }
    }
    // With expected_ at 0 no length is known, and the end of the stream is taken as the end of the
    // file. A short file stays on disk for a later call to continue.
    if (expected_ > 0 && done_ < expected_) {
      return app::fail(app::AppError::other(fmt::format("Download ended early ({}/{} bytes)", done_, expected_)));
    }
    return StreamEnd::Done;
  }

  // Both references must outlive the transfer; they refer to objects that download_single_stream
  // holds throughout its loop.
  const SingleStreamDownload& download_;
  const std::filesystem::path& temporary_;
  std::string content_type_;
  std::uint64_t existing_;
  std::uint64_t expected_ = 0;
  std::uint64_t done_ = 0;
  std::uint64_t received_ = 0;
  std::chrono::steady_clock::time_point started_;
  std::optional<OutputFile> file_;
  std::optional<app::AppError> error_;
  bool finalize_ = false;
  bool restart_ = false;
};

}  // namespace

app::Result<std::filesystem::path> download_single_stream(const SingleStreamDownload& download) {
  const auto temporary = partial_file_path(download.out);
  auto existing = file_length_or_zero(temporary);
  // A partial file longer than the resource cannot be the beginning of it, so it is dropped and
  // the download starts at byte 0.
  if (download.size > 0 && existing > download.size) {
    std::error_code error;
    // remove() returns false without an error when the file is already gone, which is just as good
    // here.
    if (!std::filesystem::remove(temporary, error) && error) {
      return app::fail(app::AppError::io(error));
    }
    existing = 0;
  }
  // All bytes are there from an earlier attempt, so no request is sent; the content check then has
  // only the probe's content type to go by.
  if (download.size > 0 && existing == download.size) {
    return finalize_http_download(temporary, download.out, download.content_type);
  }
  // At most two rounds: a restart is asked for only by a transfer that had bytes to continue from,
  // and the second one starts with none.
  while (true) {
    StreamTransfer transfer(download, temporary, existing);
    const auto end = transfer.run();
    if (!end) {
      return app::fail(end.error());
    }
    if (*end != StreamEnd::Restart) {
      return finalize_http_download(temporary, download.out, transfer.content_type());
    }
    existing = 0;
  }
}

}  // namespace vd::engine::downloader
