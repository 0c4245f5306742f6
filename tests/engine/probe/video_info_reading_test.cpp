#include <array>
#include <string>

#include <gtest/gtest.h>

#include "engine/probe/ytdlp_video_probe.h"
#include "probe_fixtures.h"

namespace vd::engine::probe {
namespace {

using intelligence::FormatInfo;
using intelligence::VideoInfo;
using records::Platform;

TEST(ReadVideoInfo, RecordedAnswerGivesEveryFieldAndDropsTheStoryboard) {
  const auto info = read_video_info(probe_fixture("video.json"), Platform::Youtube);
  ASSERT_TRUE(info) << info.error().debug();
  const VideoInfo expected{
      .title = "Evening Walk \xE2\x80\x94 Harbour at Dusk",
      .thumbnail = "https://127.0.0.1/vi/Xq3bR8tWm0k/maxresdefault.jpg",
      .duration = 212,
      .uploader = "Quiet Places",
      .description = "A slow walk along the harbour.\nFilmed at dusk.",
      .formats =
          {
              {"140", "m4a", "audio only", std::nullopt, 3437753, "none", "mp4a.40.2", "medium"},
              {"251", "webm", "audio only", std::nullopt, 3300000, "none", "opus", "medium"},
              {"18", "mp4", "640x360", 360, 11534901, "avc1.42001E", "mp4a.40.2", "360p"},
              {"137", "mp4", "1920x1080", 1080, 98122011, "avc1.640028", "none", "1080p"},
          },
      .platform = Platform::Youtube,
  };
  EXPECT_EQ(*info, expected);
  const auto json = intelligence::serialize(*info);
  ASSERT_TRUE(json);
  EXPECT_TRUE(json->ends_with(R"("platform":"youtube"})")) << *json;
}

TEST(ReadVideoInfo, RootValuesTakeOnlyTheirOwnJsonType) {
  struct Case {
    std::string_view json;
    VideoInfo expected;
  };
  const std::array<Case, 10> cases = {{
      {R"({"title":"t","duration":212})", {.title = "t", .duration = 212}},
      {R"({"title":"t","duration":212.0})", {.title = "t"}},
      {R"({"title":"t","duration":212.5})", {.title = "t"}},
      {R"({"title":"t","duration":-5})", {.title = "t"}},
      {R"({"title":"t","duration":"212"})", {.title = "t"}},
      {R"({"title":"","thumbnail":7,"uploader":null,"description":["d"]})", {.title = ""}},
      {R"({"title":null})", {.title = "Unknown"}},
      {R"([{"title":"inside an array"}])", {.title = "Unknown"}},
      {R"({"title":"t","formats":{"0":{"format_id":"x"}}})", {.title = "t"}},
      // A key given twice keeps its later value.
      {R"({"title":"first","title":"second"})", {.title = "second"}},
  }};
  for (const auto& [json, expected] : cases) {
    const auto info = read_video_info(json, Platform::Other);
    ASSERT_TRUE(info) << json;
    EXPECT_EQ(*info, expected) << json;
  }
}

TEST(ReadVideoInfo, FormatRowsFillTheirDefaults) {
  struct Case {
    std::string_view format;
    std::vector<FormatInfo> rows;
  };
  const std::array<Case, 6> cases = {{
      {R"({})", {{"", "mp4"}}},
      {R"({"format_id":"a","ext":""})", {{"a", ""}}},
      {R"({"format_id":"a","filesize":null,"filesize_approx":123456})",
       {{.format_id = "a", .ext = "mp4", .filesize = 123456}}},
      {R"({"format_id":"a","filesize":-1,"filesize_approx":2.5})", {{"a", "mp4"}}},
      {R"({"format_id":"a","vcodec":"none","acodec":"none"})", {}},
      {R"({"format_id":"a","vcodec":"none","acodec":null,"height":5000000000})",
       {{.format_id = "a", .ext = "mp4", .height = 4294967295U, .vcodec = "none"}}},
  }};
  for (const auto& [format, rows] : cases) {
    const std::string json = std::string(R"({"formats":[)") + std::string(format) + "]}";
    const auto info = read_video_info(json, Platform::Other);
    ASSERT_TRUE(info) << json;
    EXPECT_EQ(info->formats, rows) << json;
  }
}

TEST(ReadVideoInfo, TextThatIsNotJsonCannotBeRead) {
  const std::string huge = R"({"title":"t","view_count":)" + std::string(400, '9') + "}";
  for (const std::string_view text :
       {std::string_view(""), std::string_view("   "), std::string_view("{\"title\":"),
        std::string_view("[download] 10%"), std::string_view("{\"title\":\"t\"} trailing"), std::string_view(huge)}) {
    const auto info = read_video_info(text, Platform::Other);
    ASSERT_FALSE(info) << text;
    EXPECT_EQ(info.error(), app::AppError::yt_dlp("Could not read video information.")) << text;
  }
}

}  // namespace
}  // namespace vd::engine::probe
