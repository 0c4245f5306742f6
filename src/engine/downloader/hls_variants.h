#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vd::engine::downloader {

// One variant stream of an HLS master playlist, in playlist order.
struct HlsVariant {
  std::string url;
  std::optional<std::uint32_t> height;
  std::optional<std::uint32_t> width;
  std::optional<std::uint64_t> bandwidth;
  std::optional<std::string> name;

  bool operator==(const HlsVariant&) const = default;
};

// The playlist's lines: split at "\n", one trailing "\r" dropped, each trimmed; empty lines kept.
[[nodiscard]] std::vector<std::string_view> playlist_lines(std::string_view text);

// The URL up to and including its last "/" (the whole URL when it has none).
[[nodiscard]] std::string playlist_base_url(std::string_view url);

// A trimmed absolute http(s) URI unchanged; anything else resolved against `base` by RFC 3986.
[[nodiscard]] std::string resolve_playlist_uri(std::string_view base, std::string_view uri);

// Every "#EXT-X-STREAM-INF" tag directly followed by a URI line. Never fails.
[[nodiscard]] std::vector<HlsVariant> parse_master_variants(std::string_view text, std::string_view base);

}  // namespace vd::engine::downloader
