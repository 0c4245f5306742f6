/*
 * Picks the one stream to download from an analysis result. select_stream first narrows the
 * streams to those that suit the download kind, then hands them to one of three rules: best, exact
 * height, or at most a height. The helpers pass pointers into the caller's stream vector, so that
 * vector must stay alive and unchanged while a result is in use.
 */
#include "engine/intelligence/stream_selection.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

#include "platform/ascii.h"

namespace vd::engine::intelligence {

namespace {

struct NamedHeight {
  std::string_view label;
  std::uint32_t height;
};

constexpr std::array kNamedHeights = std::to_array<NamedHeight>({
    {"8K", 4320}, {"4K", 2160}, {"1440p", 1440}, {"1080p", 1080}, {"720p", 720}, {"480p", 480},
});

// An unknown height counts as 0 and so loses to any known positive height.
std::uint32_t height_value(const MediaStream& stream) { return stream.height.value_or(0); }

// The last of the streams with the greatest key (ties go to the later stream).
template <class Key>
const MediaStream* last_greatest(const std::vector<const MediaStream*>& streams, Key key) {
  const MediaStream* best = nullptr;
  for (const MediaStream* stream : streams) {
    if (best == nullptr || key(*stream) >= key(*best)) {
      best = stream;
    }
  }
  return best;
}

// Needs a non-empty list, which select_stream ensures. For Youku the playable streams are
// preferred, but when none is playable the full list stays in play, so a stream is still returned.
const MediaStream* select_best(const std::vector<const MediaStream*>& suitable, records::Platform platform) {
  std::vector<const MediaStream*> candidates = suitable;
  if (platform == records::Platform::Youku) {
    if (auto playable = collect_youku_playable(suitable); !playable.empty()) {
      candidates = std::move(playable);
    }
  }
  const bool any_height = std::ranges::any_of(candidates, [](const MediaStream* s) { return s->height.has_value(); });
  // With no heights to compare, the extractor's first stream wins; last_greatest would see a tie
  // and return the last one.
  if (!any_height) {
    return candidates.front();
  }
  return last_greatest(candidates, height_value);
}

// A stream of unknown height never matches. Among equal heights the highest bitrate wins, a
// missing bitrate counting as 0; with no match the result is null.
const MediaStream* select_exact(const std::vector<const MediaStream*>& suitable, std::uint32_t target) {
  std::vector<const MediaStream*> matching;
  for (const MediaStream* stream : suitable) {
    if (stream->height == target) {
      matching.push_back(stream);
    }
  }
  return last_greatest(matching, [](const MediaStream& s) { return s.bitrate.value_or(0); });
}

const MediaStream* select_at_most(const std::vector<const MediaStream*>& suitable, std::uint32_t target) {
  std::vector<const MediaStream*> within;
  for (const MediaStream* stream : suitable) {
    // Unknown heights count as within the target. For target 720, streams of 480, 720 and unknown
    // height give the 720 one; streams of 1080 and unknown height give the unknown one.
    if (!stream->height || *stream->height <= target) {
      within.push_back(stream);
    }
  }
  if (!within.empty()) {
    return last_greatest(within, height_value);
  }
  // Every stream is taller than the target: the nearest one, the first among equals.
  const MediaStream* nearest = nullptr;
  for (const MediaStream* stream : suitable) {
    // All heights here exceed the target, so the unsigned differences cannot wrap. For target 360
    // and heights 1080, 720, 720 the distances are 720, 360, 360, and the strict comparison keeps
    // the first 720.
    if (nearest == nullptr || height_value(*stream) - target < height_value(*nearest) - target) {
      nearest = stream;
    }
  }
  return nearest;
}

}  // namespace

// Labels are case-sensitive: "4K" gives 2160, "4k" gives none.
std::optional<std::uint32_t> quality_to_height(std::string_view label) {
  for (const auto& named : kNamedHeights) {
    if (label == named.label) {
      return named.height;
    }
  }
  if (!label.ends_with('p')) {
    return std::nullopt;
  }
  // Removes the whole run of trailing letters, so "720pp" also reads as 720.
  while (label.ends_with('p')) {
    label.remove_suffix(1);
  }
  // from_chars does not accept a plus sign, so one is removed first: "+720p" gives 720.
  if (label.starts_with('+')) {
    label.remove_prefix(1);
  }
  std::uint32_t height = 0;
  const auto [end, error] = std::from_chars(label.data(), label.data() + label.size(), height);
  // The number must fill the whole label and fit 32 bits: "p", "72xp" and "99999999999p" all give
  // none.
  if (label.empty() || error != std::errc() || end != label.data() + label.size()) {
    return std::nullopt;
  }
  return height;
}

std::vector<const MediaStream*> filter_streams_by_media(const std::vector<MediaStream>& streams,
                                                        records::FormatOption format) {
  std::vector<const MediaStream*> kept;
  for (const MediaStream& stream : streams) {
    // For audio, a Muxed stream with a known height is taken to be video and dropped.
    const bool keep = format == records::FormatOption::AudioOnly
                          ? stream.kind == StreamKind::AudioOnly || (stream.kind == StreamKind::Muxed && !stream.height)
                          : stream.kind == StreamKind::VideoOnly || stream.kind == StreamKind::Muxed;
    if (keep) {
      kept.push_back(&stream);
    }
  }
  return kept;
}

// Missing data counts as playable: an unset height passes the first test and an unset codec the
// second. A height of exactly 1080 passes too.
bool is_youku_playable_stream(const MediaStream& stream) {
  if (stream.height && *stream.height > 1080) {
    return false;
  }
  const std::string codec = platform::ascii_lower(stream.codec.value_or(""));
  return codec.find("hevc") == std::string::npos && codec.find("h265") == std::string::npos;
}

std::vector<const MediaStream*> collect_youku_playable(const std::vector<const MediaStream*>& streams) {
  std::vector<const MediaStream*> playable;
  for (const MediaStream* stream : streams) {
    if (is_youku_playable_stream(*stream)) {
      playable.push_back(stream);
    }
  }
  return playable;
}

const MediaStream* select_stream(const ResolvedMedia& media, std::string_view label, records::FormatOption format,
                                 bool exact) {
  const std::vector<const MediaStream*> suitable = filter_streams_by_media(media.streams, format);
  // When no stream suits the format, the first stream of the result is returned whatever its kind,
  // and even when exact is set.
  if (suitable.empty()) {
    return media.streams.empty() ? nullptr : &media.streams.front();
  }
  if (label == "best") {
    return select_best(suitable, media.platform);
  }
  // An unreadable label becomes the largest possible height, so the at-most rule picks the tallest
  // stream, while the exact rule finds nothing unless a stream has that very height.
  const std::uint32_t target = quality_to_height(label).value_or(std::numeric_limits<std::uint32_t>::max());
  return exact ? select_exact(suitable, target) : select_at_most(suitable, target);
}

}  // namespace vd::engine::intelligence
