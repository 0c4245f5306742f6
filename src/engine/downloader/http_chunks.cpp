/*
 * Splits a file into byte ranges, works out from disk how much of each is present, and joins the
 * finished parts into one temporary file. Planning comes first, measuring then fills in existing
 * and joined, and joining relies on those joined flags to know where to go on. The disk itself is
 * the only record of progress, so the order of appends and deletions decides what a later run can
 * recover.
 */
#include "engine/downloader/http_chunks.h"

#include <algorithm>
#include <iterator>

#include <fmt/format.h>

#include "engine/downloader/output_file.h"

namespace vd::engine::downloader {

namespace {

// A missing or unreadable file counts as empty, so callers need no separate existence check.
std::uint64_t file_length_or_zero(const std::filesystem::path& path) {
  std::error_code error;
  const auto length = std::filesystem::file_size(path, error);
  return error ? 0 : length;
}

bool file_exists(const std::filesystem::path& path) {
  std::error_code ignored;
  return std::filesystem::exists(path, ignored);
}

app::Status check_part_length(const HttpChunk& chunk) {
  const auto actual = file_length_or_zero(chunk.part_path);
  if (actual != chunk.length()) {
    return app::fail(app::AppError::other(
        fmt::format("Chunk {} is incomplete ({}/{} bytes)", chunk.index, actual, chunk.length())));
  }
  return {};
}

}  // namespace

// Needs size to be at least kHttpChunkCount; with a smaller one length is 0 and the first end
// wraps around. With four chunks, a size of 10 gives 0-1, 2-3, 4-5 and 6-9.
HttpChunkPlan plan_http_chunks(const std::filesystem::path& out, std::uint64_t size) {
  const std::uint64_t length = size / kHttpChunkCount;
  HttpChunkPlan plan;
  for (int index = 0; index < kHttpChunkCount; ++index) {
    auto& chunk = plan[static_cast<std::size_t>(index)];
    chunk.part_path = part_file_path(out, index);
    chunk.index = index;
    chunk.start = static_cast<std::uint64_t>(index) * length;
    chunk.end = index == kHttpChunkCount - 1 ? size - 1 : (static_cast<std::uint64_t>(index) + 1) * length - 1;
  }
  return plan;
}

app::Result<std::uint64_t> measure_existing_parts(HttpChunkPlan& plan, const std::filesystem::path& temporary) {
  // The temporary file only ever holds a beginning of the file (a single stream's or a join's), so what it
  // covers is good; one longer than the file is not ours to trust.
  auto covered = file_length_or_zero(temporary);
  if (covered > plan.back().end + 1) {
    covered = 0;
  }
  std::uint64_t total = 0;
  bool leading = true;
  for (auto& chunk : plan) {
    // Only an unbroken run from chunk 0 can be joined, and a part still on disk wins over the
    // temporary file, whose tail may be an unfinished append. In the 10-byte example, with 5 bytes
    // covered and only part 2 present, chunks 0 and 1 are joined and chunk 2 is not.
    chunk.joined = leading && chunk.end < covered && !file_exists(chunk.part_path);
    leading = chunk.joined;
    if (chunk.joined) {
      chunk.existing = chunk.length();
      total += chunk.existing;
      continue;
    }
    chunk.existing = file_length_or_zero(chunk.part_path);
    if (chunk.existing > chunk.length()) {
      std::error_code error;
      // remove() also returns false when the file is already gone; only a set error code is a
      // failure.
      if (!std::filesystem::remove(chunk.part_path, error) && error) {
        return app::fail(app::AppError::io(error));
      }
      chunk.existing = 0;
    }
    total += chunk.existing;
  }
  return total;
}

app::Status join_http_chunks(const HttpChunkPlan& plan, const std::filesystem::path& temporary) {
  auto next = std::ranges::find_if(plan, [](const HttpChunk& chunk) { return !chunk.joined; });
  // When every chunk is joined, next is plan.end() and std::prev gives the last chunk, so joined
  // becomes the full size and the loop below does nothing.
  std::uint64_t joined = next == plan.begin() ? 0 : std::prev(next)->end + 1;
  if (next == plan.begin()) {
    if (auto complete = check_part_length(*next); !complete) {
      return complete;
    }
    std::error_code error;
    std::filesystem::rename(next->part_path, temporary, error);
    if (error) {
      return app::fail(app::AppError::io(error));
    }
    joined = next->end + 1;
    ++next;
  }
  auto file = OutputFile::open(temporary, OutputFile::Mode::Keep);
  if (!file) {
    return app::fail(file.error());
  }
  // Bytes past the joined chunks are the start of an append that was cut off; its part is still on disk.
  if (auto cut = file->resize(joined); !cut) {
    return cut;
  }
  for (; next != plan.end(); ++next) {
    if (auto complete = check_part_length(*next); !complete) {
      return complete;
    }
    if (auto appended = file->append_file(next->part_path); !appended) {
      static_cast<void>(file->resize(joined));  // gives back the space of the cut-off append (a full disk)
      return appended;
    }
    // Moves on only after a successful append, so a later failure cuts back to a chunk boundary.
    // The part is deleted last, once its bytes are in the temporary file.
    joined = next->end + 1;
    std::error_code ignored;
    std::filesystem::remove(next->part_path, ignored);
  }
  return file->close();
}

}  // namespace vd::engine::downloader
