#pragma once

#include <array>
#include <cstdint>
#include <filesystem>

#include "app/error.h"
#include "engine/downloader/http_partial_files.h"

namespace vd::engine::downloader {

// Files from this size up are fetched as four parallel ranges when the server announces ranges.
inline constexpr std::uint64_t kChunkedDownloadThreshold = 2 * 1024 * 1024;

// One range of a chunked download; offsets are inclusive.
struct HttpChunk {
  std::filesystem::path part_path;
  int index = 0;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  // Bytes already in the part file when the plan was made.
  std::uint64_t existing = 0;
  // Already in the temporary file, its part deleted: a join that stopped part-way got past this chunk.
  bool joined = false;

  [[nodiscard]] std::uint64_t length() const { return end - start + 1; }
  [[nodiscard]] bool complete() const { return start + existing > end; }
};

using HttpChunkPlan = std::array<HttpChunk, kHttpChunkCount>;

// Four ranges of size / 4 bytes, the last one taking the remainder; nothing is read from disk.
[[nodiscard]] HttpChunkPlan plan_http_chunks(const std::filesystem::path& out, std::uint64_t size);

// Fills in what each part file already holds; a part longer than its chunk is deleted and starts again. Where
// part 0 is missing, the leading chunks whose parts are missing and that `temporary` covers count as joined.
// Returns the bytes already on disk.
[[nodiscard]] app::Result<std::uint64_t> measure_existing_parts(HttpChunkPlan& plan,
                                                                const std::filesystem::path& temporary);

// Builds `temporary` from the parts: part 0 becomes it by rename (unless it was joined before), the later parts
// are appended in index order and each is deleted once appended. A part whose length is not its chunk's fails
// with "Chunk {} is incomplete ({}/{} bytes)". A failure loses no part: `temporary` holds the chunks joined so
// far and the other parts are still on disk, which measure_existing_parts reads back as that state.
[[nodiscard]] app::Status join_http_chunks(const HttpChunkPlan& plan, const std::filesystem::path& temporary);

}  // namespace vd::engine::downloader
