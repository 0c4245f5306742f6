#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/error.h"
#include "records/json/json.h"

namespace vd::app {

// The user's settings: one plain value record, copied whole by whoever needs a setting. The member values
// here are what a reader gives for a missing key; AppConfig::defaults() differs in two fields (download_dir
// and auto_classify). No field is validated: each value is judged by the part that uses it.
struct AppConfig {
  // Folder under which new downloads go when a request names none.
  std::filesystem::path download_dir;
  // Downloads allowed at once; 0 is kept as stored and counts as 1 where it is used.
  std::size_t max_concurrent = 4;
  // Default quality label; the settings view offers "best", "8K", "4K", "1440p", "1080p", "720p".
  std::string max_quality = "best";
  // The settings view's GPU choice; stored and returned only.
  bool gpu_transcode = false;
  // Category sub-folders for new tasks, and category and tags after a download.
  bool auto_classify = false;
  // The page's language, "en" or "zh", and theme, "light" or "dark".
  std::string language = "en";
  std::string theme = "light";
  // Attempts per download, at least one where it is used; the settings view always sends 3.
  std::uint32_t max_retries = 3;
  // Rate limit for yt-dlp only; the settings view always sends none.
  std::optional<std::string> speed_limit;
  // The user's proxy URL; none when the settings view's input is empty.
  std::optional<std::string> proxy;
  // "edge", "chrome", "firefox" from the settings view, or none.
  std::optional<std::string> cookies_from_browser;
  // A Netscape-format cookies file; none when the input is empty.
  std::optional<std::filesystem::path> cookies_file;
  // Subtitles when a request does not say, and the languages asked of yt-dlp when it gives none.
  bool download_subtitles = false;
  std::string subtitle_langs = "en.*,zh-Hans.*,zh-Hant.*,zh.*";
  // The user's sync endpoint; none or empty makes push and pull fail.
  std::optional<std::string> sync_endpoint;

  bool operator==(const AppConfig&) const = default;

  // RizuviDodizEdivededir inside the user's Downloads folder (under "." without one), auto_classify on, the
  // rest as above. Asks for the Downloads folder on each call; creates nothing.
  [[nodiscard]] static AppConfig defaults();

  // config.json read from beside the executable; the default record when it is missing, unreadable, not
  // UTF-8 or refused by the reading rules. A file that exists but does not read is kept aside (config.json.bad,
  // with a Warn line) so that the next save does not destroy the user's settings. Never fails.
  [[nodiscard]] static AppConfig load();

  // Writes config.json in the pretty form. The file is replaced whole (temporary file, flush, rename), so a
  // crash never leaves half a file; a path that is not UTF-8 fails before anything is written.
  [[nodiscard]] static Status save(const AppConfig& config);

  // The JSON object with all 15 keys in field order; fails only on a path that is not UTF-8.
  [[nodiscard]] static Result<std::string> serialize(const AppConfig& config, records::json::Layout layout);

  // The record from a document (text or bytes) or from an already parsed value (the settings command's
  // argument); errors carry the reader's message.
  [[nodiscard]] static Result<AppConfig> deserialize_text(std::string_view text);
  [[nodiscard]] static Result<AppConfig> deserialize_bytes(std::string_view bytes);
  [[nodiscard]] static Result<AppConfig> deserialize_value(const records::json::Value& value);

  // The compact form, the result of the settings getter.
  [[nodiscard]] Result<std::string> to_ipc_json() const { return serialize(*this, records::json::Layout::Compact); }
};

// config.json in the executable's folder ("." when that cannot be had).
[[nodiscard]] std::filesystem::path config_path();

}  // namespace vd::app

namespace vd::app::detail {

// A field whose missing-key value (key missing, or the array form ending before it) is the member's own
// initialiser in AppConfig.
template <auto Member, class FieldCodec = void>
constexpr auto config_field(std::string_view key) {
  return records::json::defaulted<FieldCodec>(key, Member, [] { return AppConfig{}.*Member; });
}

}  // namespace vd::app::detail

// Null is read only by the optional fields; everywhere else it refuses the record.
template <>
struct vd::records::json::Record<vd::app::AppConfig> {
  using C = vd::app::AppConfig;
  static constexpr std::string_view name = "AppConfig";
  static constexpr auto fields = std::tuple{
      app::detail::config_field<&C::download_dir>("download_dir"),
      app::detail::config_field<&C::max_concurrent, UsizeCodec>("max_concurrent"),
      app::detail::config_field<&C::max_quality>("max_quality"),
      app::detail::config_field<&C::gpu_transcode>("gpu_transcode"),
      app::detail::config_field<&C::auto_classify>("auto_classify"),
      app::detail::config_field<&C::language>("language"),
      app::detail::config_field<&C::theme>("theme"),
      app::detail::config_field<&C::max_retries>("max_retries"),
      app::detail::config_field<&C::speed_limit>("speed_limit"),
      app::detail::config_field<&C::proxy>("proxy"),
      app::detail::config_field<&C::cookies_from_browser>("cookies_from_browser"),
      app::detail::config_field<&C::cookies_file>("cookies_file"),
      app::detail::config_field<&C::download_subtitles>("download_subtitles"),
      app::detail::config_field<&C::subtitle_langs>("subtitle_langs"),
      app::detail::config_field<&C::sync_endpoint>("sync_endpoint"),
  };
};
