#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vd::engine::intelligence {

// What a stream carries. Page extractors cannot tell, so their streams are Muxed.
enum class StreamKind { VideoOnly, AudioOnly, Muxed };

// How a stream is fetched. YtDlpFormat streams have no URL: only yt-dlp can fetch them, by format id.
enum class StreamProtocol { Progressive, Hls, Dash, WebM, MpegTs, YtDlpFormat };

// One downloadable candidate of an analysis. A plain value: copied whole when handed on.
struct MediaStream {
  // Unique within one result; each extractor has its own scheme (yt-dlp's own id for yt-dlp formats).
  std::string format_id{};
  // Absolute URL of the file, or of the manifest for HLS and DASH; empty for YtDlpFormat streams.
  std::string url{};
  StreamProtocol protocol = StreamProtocol::Progressive;
  StreamKind kind = StreamKind::Muxed;
  // Container extension without the dot ("mp4", "m3u8").
  std::optional<std::string> ext{};
  // Short label shown as the format's note.
  std::optional<std::string> label{};
  std::optional<std::uint32_t> width{};
  // The quality rules look at this field alone.
  std::optional<std::uint32_t> height{};
  // Bits per second, such as an HLS variant's BANDWIDTH.
  std::optional<std::uint64_t> bitrate{};
  std::optional<std::uint64_t> filesize{};
  // One codec name: a yt-dlp format's video codec whenever given (also "none"), else its audio codec.
  std::optional<std::string> codec{};
  // Request headers the stream needs, such as ("Referer", page URL).
  std::vector<std::pair<std::string, std::string>> headers{};

  bool operator==(const MediaStream&) const = default;
};

}  // namespace vd::engine::intelligence
