#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "app/config.h"
#include "app/error.h"
#include "records/capture.h"
#include "records/download_task.h"
#include "records/json/json.h"

namespace vd::service::sync {

// The only version written, and the highest one a bundle file may carry.
inline constexpr std::uint32_t kSyncBundleVersion = 1;
inline constexpr std::string_view kBundleAppName = "RizuviDodizEdivededir";
// Bounds far above any bundle this application writes, so that a hostile file or endpoint cannot take its memory
// or fill tasks.json: the whole bundle (file or pulled body) and each text in it (titles from social sites run to
// thousands of characters).
inline constexpr std::size_t kBundleByteLimit = std::size_t{256} << 20;
inline constexpr std::size_t kBundleTextLimit = std::size_t{1} << 20;

// What a user carries between installations: the task list, the settings and the captured streams. It owns its
// parts outright; nothing in it refers back to live state.
struct SyncBundle {
  std::uint32_t version = kSyncBundleVersion;
  std::string exported_at;  // any text when read; never parsed as a time
  std::string app;          // any text when read; never compared
  std::vector<records::DownloadTask> tasks;
  app::AppConfig settings;
  std::vector<records::CapturedMedia> captured;

  bool operator==(const SyncBundle&) const = default;

  // The pretty form for files, the compact form for request bodies; fails only when a nested record cannot be
  // written (AppError::Json).
  [[nodiscard]] app::Result<std::string> serialize(records::json::Layout layout) const;

  // Parsing alone, without the version rule; errors are AppError::Json with the reader's message.
  [[nodiscard]] static app::Result<SyncBundle> deserialize_text(std::string_view text);
  [[nodiscard]] static app::Result<SyncBundle> deserialize_bytes(std::string_view bytes);
};

// A bundle of the three parts, version 1, stamped with one reading of the clock.
[[nodiscard]] SyncBundle build_sync_bundle(std::vector<records::DownloadTask> tasks, app::AppConfig settings,
                                           std::vector<records::CapturedMedia> captured);

// The export stamp: RFC 3339 in UTC with the offset written +00:00 (the records' own times end in Z).
[[nodiscard]] std::string format_exported_at(records::json::UtcTime time);

// What keeps a bundle within the bounds, in words ("the title of task 3 is longer than 1 MiB"): none when every
// text is within kBundleTextLimit.
[[nodiscard]] std::optional<std::string> overlong_bundle_text(const SyncBundle& bundle);

// "256 MiB": kBundleByteLimit in words.
[[nodiscard]] std::string bundle_byte_limit_text();

// "sync-export-<seconds since 1970>.json" in the data folder.
[[nodiscard]] std::filesystem::path default_export_path();

// Saves the pretty form atomically to `path` as given (relative to the working folder, no extension added), or to
// the default export file when there is none; answers the path written. A bundle that read_sync_bundle would
// refuse for its size or a text is not written ("Sync bundle not exported: ...").
[[nodiscard]] app::Result<std::string> write_sync_bundle(const SyncBundle& bundle,
                                                         const std::optional<std::string>& path);

// Reads a bundle file: AppError::Io when it cannot be read or is not UTF-8, AppError::Json when it is no bundle,
// AppError::Other for a version newer than this program writes and for a file or a text over the bounds
// ("Sync bundle refused: ..."; a file over kBundleByteLimit is not read past it).
[[nodiscard]] app::Result<SyncBundle> read_sync_bundle(const std::string& path);

}  // namespace vd::service::sync

template <>
struct vd::records::json::Record<vd::service::sync::SyncBundle> {
  using T = vd::service::sync::SyncBundle;
  static constexpr std::string_view name = "SyncBundle";
  static constexpr auto fields = std::tuple{
      required("version", &T::version),
      required("exported_at", &T::exported_at),
      required("app", &T::app),
      required("tasks", &T::tasks),
      required("settings", &T::settings),
      required("captured", &T::captured),
  };
};
