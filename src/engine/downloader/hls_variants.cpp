/*
 * Splits playlist text into lines, resolves addresses and reads the variants of a master playlist.
 * parse_master_variants pairs a stream tag with the line right below it, and read_variant picks
 * the attributes out of the tag with regular expressions. A missing or unreadable attribute stays
 * unset and does not drop the variant. The lines are views, so the playlist text has to outlive
 * them.
 */
#include "engine/downloader/hls_variants.h"

#include <charconv>

#include <re2/re2.h>

#include "net/url.h"
#include "platform/white_space.h"

namespace vd::engine::downloader {

namespace {

template <class Number>
std::optional<Number> attribute_number(std::string_view line, const RE2& pattern) {
  re2::StringPiece match;
  if (!RE2::PartialMatch(line, pattern, &match)) {
    return std::nullopt;
  }
  const std::string_view digits = match;
  Number value{};
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Digits that overflow Number give no value: a height of 4294967296 does not fit 32 bits and
  // stays unset.
  if (error != std::errc() || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return value;
}

HlsVariant read_variant(std::string_view tag, std::string_view uri_line, std::string_view base) {
  // Compiled once, on the first call, and reused for every later variant.
  static const RE2 height(R"(RESOLUTION=\d+x(\d+))");
  static const RE2 width(R"(RESOLUTION=(\d+)x\d+)");
  static const RE2 bandwidth(R"(BANDWIDTH=(\d+))");
  static const RE2 name(R"re(NAME="([^"]+)")re");

  HlsVariant variant{.url = resolve_playlist_uri(base, uri_line)};
  variant.height = attribute_number<std::uint32_t>(tag, height);
  variant.width = attribute_number<std::uint32_t>(tag, width);
  variant.bandwidth = attribute_number<std::uint64_t>(tag, bandwidth);
  std::string variant_name;
  if (RE2::PartialMatch(tag, name, &variant_name)) {
    variant.name = std::move(variant_name);
  }
  return variant;
}

}  // namespace

// Blank lines are kept, which matters to parse_master_variants because it looks at the very next
// line. "a\n\nb" gives "a", "" and "b"; a final line break adds no empty line.
std::vector<std::string_view> playlist_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (line.ends_with('\r')) {
      line.remove_suffix(1);
    }
    lines.push_back(platform::trim_white_space(line));
    if (end == std::string_view::npos) {
      break;
    }
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Keeps the last slash: "a/b.m3u8" gives "a/".
std::string playlist_base_url(std::string_view url) {
  const auto slash = url.rfind('/');
  return std::string(slash == std::string_view::npos ? url : url.substr(0, slash + 1));
}

std::string resolve_playlist_uri(std::string_view base, std::string_view uri) {
  const auto trimmed = platform::trim_white_space(uri);
  if (trimmed.starts_with("http://") || trimmed.starts_with("https://")) {
    return std::string(trimmed);
  }
  if (auto joined = net::join_url(base, trimmed)) {
    return std::move(*joined);
  }
  // Plain joining is the last resort and relies on a base that ends in '/', as playlist_base_url
  // leaves it when there is a slash.
  return std::string(base) + std::string(trimmed);
}

std::vector<HlsVariant> parse_master_variants(std::string_view text, std::string_view base) {
  const auto lines = playlist_lines(text);
  std::vector<HlsVariant> variants;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto line = lines[i];
    if (!line.starts_with("#EXT-X-STREAM-INF") || i + 1 >= lines.size()) {
      continue;
    }
    const auto next = lines[i + 1];
    // The next line is not skipped here, so when two stream tags follow each other the second is
    // still read with its own address.
    if (next.empty() || next.starts_with('#')) {
      continue;
    }
    variants.push_back(read_variant(line, next, base));
    // Skips the address line that has just been used.
    ++i;
  }
  return variants;
}

}  // namespace vd::engine::downloader
