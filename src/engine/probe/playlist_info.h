#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "app/error.h"
#include "records/json/record.h"
#include "records/task_enums.h"

namespace vd::engine::probe {

// One entry of a flat playlist listing.
struct PlaylistEntry {
  std::string id{};
  std::string title{};
  std::string url{};
  std::optional<std::uint64_t> duration{};  // whole seconds
  std::optional<std::string> thumbnail{};

  bool operator==(const PlaylistEntry&) const = default;
};

// A playlist's title, uploader and entries as the page receives them. The probe applies no limit, so `truncated`
// is false and `limit` equals `entry_count`.
struct PlaylistInfo {
  std::string title{};
  std::optional<std::string> uploader{};
  std::uint64_t entry_count = 0;
  std::vector<PlaylistEntry> entries{};
  records::Platform platform = records::Platform::Other;
  bool truncated = false;
  std::uint64_t limit = 0;

  bool operator==(const PlaylistInfo&) const = default;
};

// Compact JSON with every key in its fixed order; absent values as null.
[[nodiscard]] app::Result<std::string> serialize(const PlaylistEntry& entry);
[[nodiscard]] app::Result<std::string> serialize(const PlaylistInfo& info);

}  // namespace vd::engine::probe

template <>
struct vd::records::json::Record<vd::engine::probe::PlaylistEntry> {
  using PlaylistEntry = vd::engine::probe::PlaylistEntry;
  static constexpr std::string_view name = "PlaylistEntry";
  static constexpr auto fields = std::tuple{
      required("id", &PlaylistEntry::id),
      required("title", &PlaylistEntry::title),
      required("url", &PlaylistEntry::url),
      nullable("duration", &PlaylistEntry::duration),
      nullable("thumbnail", &PlaylistEntry::thumbnail),
  };
};

template <>
struct vd::records::json::Record<vd::engine::probe::PlaylistInfo> {
  using PlaylistInfo = vd::engine::probe::PlaylistInfo;
  static constexpr std::string_view name = "PlaylistInfo";
  static constexpr auto fields = std::tuple{
      required("title", &PlaylistInfo::title),
      nullable("uploader", &PlaylistInfo::uploader),
      required("entry_count", &PlaylistInfo::entry_count),
      required("entries", &PlaylistInfo::entries),
      required("platform", &PlaylistInfo::platform),
      required("truncated", &PlaylistInfo::truncated),
      required("limit", &PlaylistInfo::limit),
  };
};
