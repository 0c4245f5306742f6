/*
 * Pulls a title and a thumbnail address out of raw HTML with regular expressions, without parsing
 * the markup. Each lookup walks its pattern list in order and takes the first usable capture, so
 * the order of a list is its order of preference.
 */
#include "engine/intelligence/page_meta.h"

#include <array>

#include <re2/re2.h>

#include "platform/white_space.h"

namespace vd::engine::intelligence {

namespace {

// The og:title pattern comes twice because a pattern fixes the order of the attributes, and pages
// write property and content either way round.
constexpr std::array<std::string_view, 3> kTitlePatterns = {
    R"re(<title[^>]*>([^<]+)</title>)re",
    R"re(<meta[^>]+property="og:title"[^>]+content="([^"]+)")re",
    R"re(<meta[^>]+content="([^"]+)"[^>]+property="og:title")re",
};

constexpr std::array<std::string_view, 2> kThumbnailPatterns = {
    R"re(<meta[^>]+property="og:image"[^>]+content="([^"]+)")re",
    R"re(<meta[^>]+content="([^"]+)"[^>]+property="og:image")re",
};

// Group 1 of the pattern's leftmost match.
std::optional<std::string> first_group(std::string_view pattern, std::string_view text) {
  // Quiet keeps RE2 from logging a bad pattern; it then counts as no match.
  const RE2 re(pattern, RE2::Quiet);
  std::string group;
  if (!re.ok() || !RE2::PartialMatch(text, re, &group)) {
    return std::nullopt;
  }
  return group;
}

}  // namespace

std::optional<std::string> page_title(std::string_view html) {
  for (const std::string_view pattern : kTitlePatterns) {
    if (const auto group = first_group(pattern, html)) {
      const std::string_view trimmed = platform::trim_white_space(*group);
      // A blank title does not end the search: "<title> </title>" captures one space, trims to
      // nothing, and og:title is tried next.
      if (!trimmed.empty()) {
        return std::string(trimmed);
      }
    }
  }
  return std::nullopt;
}

std::optional<std::string> page_thumbnail(std::string_view html) {
  for (const std::string_view pattern : kThumbnailPatterns) {
    if (auto group = first_group(pattern, html)) {
      return group;
    }
  }
  return std::nullopt;
}

}  // namespace vd::engine::intelligence
