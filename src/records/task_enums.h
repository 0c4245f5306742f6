#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

#include "records/json/enum_codec.h"

namespace vd::records {

// Where a task stands. The order is fixed: statuses compare by position.
enum class TaskStatus : std::uint8_t { Pending, Probing, Downloading, Paused, Transcoding, Completed, Failed, Cancelled };

// Probing and downloading.
[[nodiscard]] constexpr bool is_running(TaskStatus status) {
  return status == TaskStatus::Probing || status == TaskStatus::Downloading;
}
// Completed, failed and cancelled; every status below completed is unfinished.
[[nodiscard]] constexpr bool is_finished(TaskStatus status) { return status >= TaskStatus::Completed; }

// The site of a task.
enum class Platform : std::uint8_t {
  Youtube, Tiktok, Instagram, Twitter, Bilibili, Vimeo, Douyin, Youku, Acfun, Ixigua, Kuaishou, Tencent, Other
};

// For texts and tags: "Twitter/X", "Tencent Video", ...
[[nodiscard]] std::string_view display_name(Platform platform);
// For the platform sub-folder: "Twitter", "Tencent", ...; never holds a slash.
[[nodiscard]] std::string_view folder_name(Platform platform);

// The kind of video.
enum class Category : std::uint8_t {
  Tutorial, Music, Shorts, Gaming, Vlog, News, Sports, Education, Entertainment, Other
};

// The category's sub-folder name and tag; `Other` gets no folder.
[[nodiscard]] std::string_view display_name(Category category);

// Video, or audio only ("audio" and "audioonly" read as audio only, which is written "audioonly").
enum class FormatOption : std::uint8_t { Video, AudioOnly };

// How strictly a task's quality label is applied.
enum class QualityPolicy : std::uint8_t { Flexible, Exact, BestWithFallback };

// Which downloader suits a probe result; written, never read.
enum class DownloadStrategy : std::uint8_t { Native, YtDlp };

// "Native" or "YtDlp", for log lines.
[[nodiscard]] std::string_view debug_name(DownloadStrategy strategy);

// The JSON name of any of these enumerations.
template <json::EnumType E>
[[nodiscard]] constexpr std::string_view json_name(E value) {
  return json::EnumNames<E>::names[static_cast<std::size_t>(value)];
}

}  // namespace vd::records

template <>
struct vd::records::json::EnumNames<vd::records::TaskStatus> {
  static constexpr std::array<std::string_view, 8> names = {
      "pending", "probing", "downloading", "paused", "transcoding", "completed", "failed", "cancelled"};
};

template <>
struct vd::records::json::EnumNames<vd::records::Platform> {
  static constexpr std::array<std::string_view, 13> names = {
      "youtube", "tiktok", "instagram", "twitter", "bilibili", "vimeo", "douyin",
      "youku",   "acfun",  "ixigua",    "kuaishou", "tencent", "other"};
};

template <>
struct vd::records::json::EnumNames<vd::records::Category> {
  static constexpr std::array<std::string_view, 10> names = {
      "tutorial", "music", "shorts", "gaming", "vlog", "news", "sports", "education", "entertainment", "other"};
};

template <>
struct vd::records::json::EnumNames<vd::records::FormatOption> {
  static constexpr std::array<std::string_view, 2> names = {"video", "audioonly"};
  static constexpr std::array<std::pair<std::string_view, FormatOption>, 3> read_names = {{
      {"video", FormatOption::Video},
      {"audio", FormatOption::AudioOnly},
      {"audioonly", FormatOption::AudioOnly},
  }};
};

template <>
struct vd::records::json::EnumNames<vd::records::QualityPolicy> {
  static constexpr std::array<std::string_view, 3> names = {"flexible", "exact", "bestWithFallback"};
};

template <>
struct vd::records::json::EnumNames<vd::records::DownloadStrategy> {
  static constexpr std::array<std::string_view, 2> names = {"native", "ytdlp"};
};
