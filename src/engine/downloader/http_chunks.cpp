#include "engine/downloader/http_chunks.h"

#include <fmt/format.h>

#include "engine/downloader/output_file.h"

namespace vd::engine::downloader {

namespace {
std::uint64_t file_length_or_zero(const std::filesystem::path& path) {
  std::error_code error;
  const auto length = std::filesystem::file_size(path, error);
  return error ? 0 : length;
}
}  // namespace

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

app::Result<std::uint64_t> measure_existing_parts(HttpChunkPlan& plan) {
  std::uint64_t total = 0;
  for (auto& chunk : plan) {
    chunk.existing = file_length_or_zero(chunk.part_path);
    if (chunk.existing > chunk.length()) {
      std::error_code error;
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
  auto joined = OutputFile::open(temporary, OutputFile::Mode::Truncate);
  if (!joined) {
    return app::fail(joined.error());
  }
  for (const auto& chunk : plan) {
    const auto actual = file_length_or_zero(chunk.part_path);
    if (actual != chunk.length()) {
      return app::fail(app::AppError::other(
          fmt::format("Chunk {} is incomplete ({}/{} bytes)", chunk.index, actual, chunk.length())));
    }
    if (auto appended = joined->append_file(chunk.part_path); !appended) {
      return appended;
    }
  }
  return joined->close();
}

}  // namespace vd::engine::downloader
