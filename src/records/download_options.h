#pragma once

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "records/json/json.h"
#include "records/task_enums.h"

namespace vd::records {

// What the page asks for when it adds downloads. Copies are deep.
struct DownloadOptions {
  std::string quality{};  // a quality label; empty or blank means the settings' quality
  QualityPolicy quality_policy = QualityPolicy::Flexible;
  FormatOption format = FormatOption::Video;
  std::optional<std::string> output_dir{};  // present (even empty) replaces the settings' download folder
  std::optional<std::vector<std::string>> captured_urls{};
  std::optional<bool> download_subtitles{};  // absent: the settings decide
  std::optional<std::string> subtitle_langs{};  // absent or empty: the settings' languages

  // Reads the object form (entries taken in the order of their sorted keys, so the first failing key in that
  // order is the one reported) or the array form.
  [[nodiscard]] static json::Outcome<DownloadOptions> deserialize(const json::Value& value);

  bool operator==(const DownloadOptions&) const = default;
};

}  // namespace vd::records

template <>
struct vd::records::json::Record<vd::records::DownloadOptions> {
  using T = DownloadOptions;
  static constexpr std::string_view name = "DownloadOptions";
  static constexpr auto fields = std::tuple{
      required("quality", &T::quality),
      defaulted("qualityPolicy", &T::quality_policy, QualityPolicy::Flexible),
      required("format", &T::format),
      nullable("outputDir", &T::output_dir),
      omittable("capturedUrls", &T::captured_urls),
      omittable("downloadSubtitles", &T::download_subtitles),
      omittable("subtitleLangs", &T::subtitle_langs),
  };
};
