/*
 * Extracts from HLS playlist text what a download needs: variant addresses, segment addresses, the
 * init section, the total duration and whether the segments can be joined at all. The playlist
 * readers keep no state; each walks the trimmed lines of playlist_lines afresh, and relative
 * addresses are resolved against the caller's base. select_variant_index counts on a list ordered
 * lowest first, which is what ordered_variant_uris produces when the playlist has variants.
 */
#include "engine/downloader/hls_playlist.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "engine/downloader/hls_variants.h"
#include "engine/intelligence/stream_selection.h"
#include "platform/white_space.h"

namespace vd::engine::downloader {

namespace {

// Labels of this height or more select the last variant.
constexpr double kFullHeight = 1080.0;

void remove_every_suffix(std::string_view& text, std::string_view suffix) {
  while (text.ends_with(suffix)) {
    text.remove_suffix(suffix.size());
  }
}

// The value of `name=` in a tag's attribute list: the quoted text, or the text up to the next comma.
std::optional<std::string_view> attribute_value(std::string_view attributes, std::string_view name) {
  std::size_t from = 0;
  while ((from = attributes.find(name, from)) != std::string_view::npos) {
    // Rejects a hit inside a longer name, such as the METHOD in "X-METHOD=NONE"; the '=' test
    // below does the same for a name that goes on, such as "METHODS=".
    const bool starts_attribute = from == 0 || attributes[from - 1] == ',' || attributes[from - 1] == ':';
    if (starts_attribute && attributes.substr(from + name.size()).starts_with('=')) {
      auto value = attributes.substr(from + name.size() + 1);
      if (value.starts_with('"')) {
        value.remove_prefix(1);
        return value.substr(0, value.find('"'));
      }
      return platform::trim_white_space(value.substr(0, value.find(',')));
    }
    // Steps past the rejected hit; otherwise find would return it again without end.
    from += name.size();
  }
  return std::nullopt;
}

}  // namespace

std::string hls_output_stem(std::string_view name) {
  auto stem = platform::trim_white_space(name);
  // The order shows in mixed names: "clip.mp4.m3u8" becomes "clip", but "clip.m3u8.mp4" becomes
  // "clip.m3u8".
  remove_every_suffix(stem, ".m3u8");
  remove_every_suffix(stem, ".mp4");
  return std::string(stem);
}

std::size_t select_variant_index(std::size_t count, std::string_view quality) {
  if (count < 2 || quality == "best") {
    // An empty list gives 0 too, which is no valid index, so a caller has to rule out an empty
    // list itself.
    return count == 0 ? 0 : count - 1;
  }
  const auto height = intelligence::quality_to_height(quality);
  if (!height) {
    return count - 1;
  }
  // Height 720 among 5 variants gives 4 * 720 / 1080 = 2.67, so index 3. The variants' real
  // heights are not consulted. The cap at 1.0 keeps heights above 1080 from pointing past the end.
  const double share = std::min(1.0, static_cast<double>(*height) / kFullHeight);
  return static_cast<std::size_t>(std::round(static_cast<double>(count - 1) * share));
}

std::vector<std::string> playlist_uri_lines(std::string_view text, std::string_view base) {
  std::vector<std::string> uris;
  for (const auto line : playlist_lines(text)) {
    if (!line.empty() && !line.starts_with('#')) {
      uris.push_back(resolve_playlist_uri(base, line));
    }
  }
  return uris;
}

std::optional<std::string> find_map_uri(std::string_view text, std::string_view base) {
  constexpr std::string_view kTag = "#EXT-X-MAP:";
  constexpr std::string_view kKey = "URI=";
  for (const auto line : playlist_lines(text)) {
    if (!line.starts_with(kTag)) {
      continue;
    }
    const auto rest = line.substr(kTag.size());
    const auto key = rest.find(kKey);
    if (key == std::string_view::npos) {
      continue;
    }
    auto value = rest.substr(key + kKey.size());
    if (value.starts_with('"')) {
      value.remove_prefix(1);
      const auto close = value.find('"');
      if (close == std::string_view::npos) {
        // A tag with an unclosed quote is passed over, and a later tag can still supply the
        // address.
        continue;
      }
      value = value.substr(0, close);
    } else {
      value = value.substr(0, value.find(','));
    }
    return resolve_playlist_uri(base, value);
  }
  return std::nullopt;
}

std::vector<std::string> ordered_variant_uris(std::string_view text, std::string_view base) {
  auto variants = parse_master_variants(text, base);
  if (variants.empty()) {
    return playlist_uri_lines(text, base);
  }
  // Height decides before bandwidth: 720 lines at 3,000,000 sort below 1080 lines at 1,000,000. A
  // missing value counts as 0, so variants that state nothing land at the low end.
  std::ranges::stable_sort(variants, [](const HlsVariant& a, const HlsVariant& b) {
    return std::pair(a.height.value_or(0), a.bandwidth.value_or(0)) <
           std::pair(b.height.value_or(0), b.bandwidth.value_or(0));
  });
  std::vector<std::string> uris;
  uris.reserve(variants.size());
  for (auto& variant : variants) {
    uris.push_back(std::move(variant.url));
  }
  return uris;
}

double playlist_duration_seconds(std::string_view text) {
  constexpr std::string_view kTag = "#EXTINF:";
  double total = 0;
  for (const auto line : playlist_lines(text)) {
    if (!line.starts_with(kTag)) {
      continue;
    }
    // In "#EXTINF:9.5,title" the comma is at 11 and the tag is 8 long, which leaves the 3
    // characters "9.5". Without a comma the count becomes huge and substr stops at the end of the
    // line.
    const auto value = platform::trim_white_space(line.substr(kTag.size(), line.find(',') - kTag.size()));
    double seconds = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
    // from_chars also reads "inf" and "nan", and a single one would spoil the whole sum.
    if (error == std::errc() && end == value.data() + value.size() && std::isfinite(seconds) && seconds > 0) {
      total += seconds;
    }
  }
  return total;
}

app::Status check_joinable_playlist(std::string_view text) {
  for (const auto line : playlist_lines(text)) {
    if (line.starts_with("#EXT-X-KEY:")) {
      const auto method = attribute_value(line.substr(line.find(':') + 1), "METHOD");
      if (method && *method != "NONE") {
        return app::fail(app::AppError::other(
            "Encrypted HLS streams are not supported (EXT-X-KEY METHOD=" + std::string(*method) + ")"));
      }
    }
    // Parts are fetched by address alone, with no range, so a ranged one would bring in the whole
    // resource.
    const bool ranged_map =
        line.starts_with("#EXT-X-MAP:") && attribute_value(line.substr(line.find(':') + 1), "BYTERANGE");
    if (line.starts_with("#EXT-X-BYTERANGE") || ranged_map) {
      return app::fail(app::AppError::other("HLS byte-range playlists are not supported"));
    }
  }
  return {};
}

}  // namespace vd::engine::downloader
