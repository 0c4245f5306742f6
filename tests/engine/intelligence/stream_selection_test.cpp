/*
 * Checks how a quality label becomes a height and which stream select_stream then picks. Each row
 * of the selection table lists short Specs; media_of turns them into a ResolvedMedia, and the test
 * compares the returned pointer with the stream at the expected index. Position matters
 * throughout, because ties are settled by order, at times for the first stream and at times for
 * the last.
 */
#include "engine/intelligence/stream_selection.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vd::engine::intelligence {
namespace {

using records::FormatOption;
using records::Platform;

// The height is the number before a trailing "p", except for the fixed labels "8K" and "4K", which
// must be in capitals. Anything else gives no height, and callers must cope with that.
TEST(QualityToHeight, Labels) {
  struct Case {
    std::string_view label;
    std::optional<std::uint32_t> height;
  };
  // The edges: "240pp" still gives 240 and "+144p" gives 144, but a leading space or a missing "p"
  // is refused. 4294967295 is the largest 32-bit value, so one more gives no height instead of
  // wrapping to 0.
  static constexpr std::array kCases = std::to_array<Case>({
      {"8K", 4320}, {"4K", 2160}, {"1440p", 1440}, {"1080p", 1080}, {"720p", 720}, {"480p", 480},
      {"360p", 360}, {"2160p", 2160}, {"240pp", 240}, {"+144p", 144}, {"best", std::nullopt},
      {"", std::nullopt}, {"p", std::nullopt}, {"8k", std::nullopt}, {"4k", std::nullopt},
      {"HD", std::nullopt}, {"-1p", std::nullopt}, {"72a0p", std::nullopt}, {"4294967296p", std::nullopt},
      {"4294967295p", 4294967295u}, {"720", std::nullopt}, {" 720p", std::nullopt},
  });
  for (const auto& c : kCases) {
    EXPECT_EQ(quality_to_height(c.label), c.height) << "label: [" << c.label << "]";
  }
}

// A stream spec: kind, height (0 means unknown), bitrate (0 means unknown), codec ("" means none).
struct Spec {
  // The defaults let a table row write {M} or {M, 1080} and leave the rest unknown.
  Spec(StreamKind kind, std::uint32_t height = 0, std::uint64_t bitrate = 0, std::string_view codec = {})
      : kind(kind), height(height), bitrate(bitrate), codec(codec) {}
  StreamKind kind;
  std::uint32_t height;
  std::uint64_t bitrate;
  std::string_view codec;
};

// Zero and the empty string become unset fields, so the selection sees "unknown" and not a height
// of 0. Each format_id is the stream's index, which makes a failure message point at the row's
// entry.
ResolvedMedia media_of(const std::vector<Spec>& specs, Platform platform) {
  ResolvedMedia media;
  media.platform = platform;
  for (std::size_t i = 0; i < specs.size(); ++i) {
    MediaStream stream;
    stream.format_id = std::to_string(i);
    stream.kind = specs[i].kind;
    if (specs[i].height != 0) {
      stream.height = specs[i].height;
    }
    if (specs[i].bitrate != 0) {
      stream.bitrate = specs[i].bitrate;
    }
    if (!specs[i].codec.empty()) {
      stream.codec = std::string(specs[i].codec);
    }
    media.streams.push_back(stream);
  }
  return media;
}

// Short names that keep each table row readable.
constexpr auto M = StreamKind::Muxed;
constexpr auto V = StreamKind::VideoOnly;
constexpr auto A = StreamKind::AudioOnly;

// The table fills this by position, so a new or moved field must be matched in each row.
struct SelectionCase {
  std::string name;
  std::vector<Spec> streams;
  std::string label;
  FormatOption format = FormatOption::Video;
  bool exact = false;
  Platform platform = Platform::Other;
  std::optional<std::size_t> chosen;  // index into streams; none for no stream
};

// Each row runs as a test of its own under its name.
class SelectStream : public testing::TestWithParam<SelectionCase> {};

TEST_P(SelectStream, ChoosesTheExpectedStream) {
  const SelectionCase& c = GetParam();
  const ResolvedMedia media = media_of(c.streams, c.platform);
  // The result points into media.streams, so media has to outlive it.
  const MediaStream* chosen = select_stream(media, c.label, c.format, c.exact);
  if (!c.chosen) {
    EXPECT_EQ(chosen, nullptr);
    return;
  }
  ASSERT_NE(chosen, nullptr);
  // Comparing addresses, not contents, tells equal streams apart: with heights 720, 1080, 1080 and
  // "best", index 2 must be chosen and index 1 would fail.
  EXPECT_EQ(chosen, &media.streams[*c.chosen]) << "chose stream " << chosen->format_id;
}

// For "720p" the tallest stream not above 720 wins: 900 and 540 give 540. If all are taller, the
// nearest wins: 1440 and 1080 give 1080. Exact mode accepts just the named height and then the
// highest bitrate, so 1080 at 9000 beats 720 at 99999; with no match there is no stream. On Youku,
// "best" drops heights above 1080 and codecs named hevc, but uses the full list if nothing is
// left. Row names become test names, so they must be unique and use letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, SelectStream,
    testing::Values(
        SelectionCase{"page_streams_best_video_takes_first", {{M}, {M}}, "best", FormatOption::Video, false,
                      Platform::Other, 0},
        SelectionCase{"page_streams_best_audio_takes_first", {{M}, {M}}, "best", FormatOption::AudioOnly, false,
                      Platform::Other, 0},
        SelectionCase{"audio_over_muxed_with_heights_falls_back_to_first", {{M, 720}, {M, 1080}}, "best",
                      FormatOption::AudioOnly, false, Platform::Other, 0},
        SelectionCase{"audio_keeps_audio_streams", {{V, 1080}, {A}, {M, 720}}, "best", FormatOption::AudioOnly,
                      false, Platform::Other, 1},
        SelectionCase{"video_skips_audio_streams", {{A}, {V, 360}}, "best", FormatOption::Video, false,
                      Platform::Other, 1},
        SelectionCase{"best_last_of_equal_tallest", {{M, 720}, {M, 1080}, {M, 1080}}, "best", FormatOption::Video,
                      false, Platform::Other, 2},
        SelectionCase{"best_ignores_exact_flag", {{M, 720}, {M, 1080}}, "best", FormatOption::Video, true,
                      Platform::Other, 1},
        SelectionCase{"720_picks_720", {{M, 1080}, {M, 480}, {M, 720}, {M}}, "720p", FormatOption::Video, false,
                      Platform::Other, 2},
        SelectionCase{"720_over_taller_picks_nearest", {{M, 1440}, {M, 1080}}, "720p", FormatOption::Video, false,
                      Platform::Other, 1},
        SelectionCase{"720_nearest_first_among_equals", {{M, 1000}, {M, 1000}}, "720p", FormatOption::Video,
                      false, Platform::Other, 0},
        SelectionCase{"720_tallest_not_above", {{M, 900}, {M, 540}}, "720p", FormatOption::Video, false,
                      Platform::Other, 1},
        SelectionCase{"720_prefers_known_480_to_unknown", {{M, 480}, {M}}, "720p", FormatOption::Video, false,
                      Platform::Other, 0},
        SelectionCase{"720_single_unknown", {{M}}, "720p", FormatOption::Video, false, Platform::Other, 0},
        SelectionCase{"unknown_label_tallest_last", {{M, 720}, {M, 2160}, {M, 2160}}, "HD", FormatOption::Video,
                      false, Platform::Other, 2},
        SelectionCase{"unknown_label_no_heights_takes_last", {{M}, {M}, {M}}, "HD", FormatOption::Video, false,
                      Platform::Other, 2},
        SelectionCase{"unknown_label_ignores_youku_rule", {{M, 1080, 0, "avc1"}, {M, 2160, 0, "avc1"}}, "HD",
                      FormatOption::Video, false, Platform::Youku, 1},
        SelectionCase{"exact_prefers_known_bitrate", {{M, 1080, 5000}, {M, 1080}}, "1080p", FormatOption::Video,
                      true, Platform::Other, 0},
        SelectionCase{"exact_equal_bitrates_takes_last", {{M, 1080, 5000}, {M, 1080, 5000}}, "1080p",
                      FormatOption::Video, true, Platform::Other, 1},
        SelectionCase{"exact_highest_bitrate", {{M, 1080, 9000}, {M, 720, 99999}, {M, 1080, 3000}}, "1080p",
                      FormatOption::Video, true, Platform::Other, 0},
        SelectionCase{"exact_without_match_is_none", {{M, 720}, {M, 1440}}, "1080p", FormatOption::Video, true,
                      Platform::Other, std::nullopt},
        SelectionCase{"exact_label_without_height_is_none", {{M}, {M, 720}}, "HD", FormatOption::Video, true,
                      Platform::Other, std::nullopt},
        SelectionCase{"youku_best_drops_above_1080", {{M, 2160, 0, "avc1"}, {M, 1080, 0, "avc1"}}, "best",
                      FormatOption::Video, false, Platform::Youku, 1},
        SelectionCase{"youku_best_drops_hevc_any_case", {{M, 1080, 0, "HEVC"}, {M, 720, 0, "h264"}}, "best",
                      FormatOption::Video, false, Platform::Youku, 1},
        SelectionCase{"youku_best_keeps_hvc1", {{M, 720, 0, "h264"}, {M, 1080, 0, "hvc1"}}, "best",
                      FormatOption::Video, false, Platform::Youku, 1},
        SelectionCase{"youku_best_all_too_tall_falls_back", {{M, 1440}, {M, 2160}}, "best", FormatOption::Video,
                      false, Platform::Youku, 1},
        SelectionCase{"youku_best_all_hevc_falls_back", {{M, 720, 0, "hevc"}, {M, 1080, 0, "h265"}}, "best",
                      FormatOption::Video, false, Platform::Youku, 1},
        SelectionCase{"other_platform_best_keeps_2160", {{M, 2160, 0, "avc1"}, {M, 1080, 0, "avc1"}}, "best",
                      FormatOption::Video, false, Platform::Other, 0},
        SelectionCase{"no_streams_is_none", {}, "best", FormatOption::Video, false, Platform::Other,
                      std::nullopt}),
    [](const testing::TestParamInfo<SelectionCase>& info) { return info.param.name; });

}  // namespace
}  // namespace vd::engine::intelligence
