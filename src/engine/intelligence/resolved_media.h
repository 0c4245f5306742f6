#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/intelligence/media_stream.h"
#include "records/task_enums.h"

namespace vd::engine::intelligence {

// The result of one successful extractor run. A plain value: copied whole when handed on.
struct ResolvedMedia {
  // Media or page title; each extractor has its own fallback.
  std::string title{};
  // The URL that was handed to the extractor.
  std::string source_url{};
  // Candidates in the extractor's order, best first where it sorts.
  std::vector<MediaStream> streams{};
  // Name of the extractor that produced the result ("direct-media", "json-ld" ...).
  std::string resolver{};
  std::optional<std::string> thumbnail{};
  std::optional<std::string> uploader{};
  std::optional<std::string> description{};
  // Whole seconds.
  std::optional<std::uint64_t> duration{};
  records::DownloadStrategy strategy = records::DownloadStrategy::Native;
  records::Platform platform = records::Platform::Other;

  bool operator==(const ResolvedMedia&) const = default;
};

}  // namespace vd::engine::intelligence
