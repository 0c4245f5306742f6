#pragma once

#include <string>
#include <tuple>

#include "records/json/json.h"
#include "records/json/utc_time.h"

namespace vd::records {

// One media stream seen in the Browser Probe: the element of captured.json and of the capture events.
struct CapturedMedia {
  std::string page_url;
  std::string media_url;  // the identity of a capture within a list
  json::UtcTime captured_at;

  bool operator==(const CapturedMedia&) const = default;
};

// What the probe page reports with the media-captured event; read, never written.
struct MediaCapturedPayload {
  std::string url;
  std::string page_url;  // key "pageUrl"

  bool operator==(const MediaCapturedPayload&) const = default;
};

}  // namespace vd::records

template <>
struct vd::records::json::Record<vd::records::CapturedMedia> {
  using T = CapturedMedia;
  static constexpr std::string_view name = "CapturedMedia";
  static constexpr auto fields = std::tuple{
      required("page_url", &T::page_url),
      required("media_url", &T::media_url),
      required("captured_at", &T::captured_at),
  };
};

template <>
struct vd::records::json::Record<vd::records::MediaCapturedPayload> {
  using T = MediaCapturedPayload;
  static constexpr std::string_view name = "MediaCapturedPayload";
  static constexpr auto fields = std::tuple{
      required("url", &T::url),
      required("pageUrl", &T::page_url),
  };
};
