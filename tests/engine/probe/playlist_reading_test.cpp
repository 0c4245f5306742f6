#include <array>
#include <string>

#include <gtest/gtest.h>

#include "engine/probe/playlist_probe.h"
#include "probe_fixtures.h"

namespace vd::engine::probe {
namespace {

constexpr std::string_view kYoutubeList = "https://www.youtube.com/playlist?list=PLq1w2e3r4t5y6u7i8o9p0";
constexpr std::string_view kOtherList = "https://127.0.0.1:8080/lists/7";

TEST(ReadPlaylistInfo, RecordedAnswerGivesTheExactJson) {
  const auto info = read_playlist_info(probe_fixture("playlist.json"), kYoutubeList);
  ASSERT_TRUE(info) << info.error().debug();
  const auto json = serialize(*info);
  ASSERT_TRUE(json) << json.error().debug();
  EXPECT_EQ(*json,
            R"({"title":"Harbour Walks","uploader":"Quiet Places","entry_count":4,"entries":[)"
            R"({"id":"Xq3bR8tWm0k","title":"Evening Walk )" "\xE2\x80\x94" R"( Harbour at Dusk",)"
            R"("url":"https://www.youtube.com/watch?v=Xq3bR8tWm0k","duration":212,"thumbnail":null},)"
            R"({"id":"Lm4nO5pQ6rS","title":"Morning Walk","url":"https://www.youtube.com/watch?v=Lm4nO5pQ6rS",)"
            R"("duration":null,"thumbnail":"https://127.0.0.1/vi/Lm4nO5pQ6rS/hqdefault.jpg"},)"
            R"({"id":"Tu7vW8xY9zA","title":"Untitled","url":"https://www.youtube.com/watch?v=Tu7vW8xY9zA",)"
            R"("duration":null,"thumbnail":null},)"
            R"({"id":"entry-4","title":"Night Walk","url":"Bc1dE2fG3hI","duration":0,"thumbnail":null}],)"
            R"("platform":"youtube","truncated":false,"limit":4})")
      << *json;
}

TEST(ReadPlaylistInfo, EntriesCountTheirPositionsAndFallBackOnThePlaylistUrl) {
  const std::string_view json = R"({"entries":[null,{"id":"a"},null,{}]})";
  struct Case {
    std::string_view url;
    records::Platform platform;
    std::string fallback_a;
    std::string fallback_3;
  };
  const std::array<Case, 2> cases = {{
      {kYoutubeList, records::Platform::Youtube, "https://www.youtube.com/watch?v=a",
       "https://www.youtube.com/watch?v=entry-3"},
      {kOtherList, records::Platform::Other, std::string(kOtherList), std::string(kOtherList)},
  }};
  for (const auto& [url, platform, fallback_a, fallback_3] : cases) {
    const auto info = read_playlist_info(json, url);
    ASSERT_TRUE(info) << url;
    const PlaylistInfo expected{
        .title = "Playlist",
        .uploader = std::nullopt,
        .entry_count = 2,
        .entries = {{"a", "Untitled", fallback_a}, {"entry-3", "Untitled", fallback_3}},
        .platform = platform,
        .truncated = false,
        .limit = 2,
    };
    EXPECT_EQ(*info, expected) << url;
  }
}

TEST(ReadPlaylistInfo, EntryFieldsTakeOnlyTheirOwnJsonType) {
  struct Case {
    std::string_view entry;
    PlaylistEntry expected;
  };
  const std::string list(kOtherList);
  const std::array<Case, 8> cases = {{
      {R"({"id":"v","duration":212})", {"v", "Untitled", list, 212}},
      {R"({"id":"v","duration":212.0})", {"v", "Untitled", list}},
      {R"({"id":"v","duration":212.5})", {"v", "Untitled", list}},
      {R"({"id":"v","duration":-5})", {"v", "Untitled", list}},
      {R"({"id":"v","duration":"212"})", {"v", "Untitled", list}},
      {R"({"id":42,"title":["t"],"thumbnail":1})", {"entry-0", "Untitled", list}},
      {R"({"id":"v","url":7,"webpage_url":"https://127.0.0.1/w/v"})", {"v", "Untitled", "https://127.0.0.1/w/v"}},
      {R"("just a text")", {"entry-0", "Untitled", list}},
  }};
  for (const auto& [entry, expected] : cases) {
    const std::string json = R"({"entries":[)" + std::string(entry) + "]}";
    const auto info = read_playlist_info(json, kOtherList);
    ASSERT_TRUE(info) << json;
    ASSERT_EQ(info->entries.size(), 1U) << json;
    EXPECT_EQ(info->entries.front(), expected) << json;
  }
}

TEST(ReadPlaylistInfo, AnswerWithoutEntriesIsASingleVideo) {
  for (const std::string_view json :
       {R"({"title":"one video","formats":[]})", R"({"entries":[]})", R"({"entries":[null,null]})",
        R"({"entries":{"0":{"id":"a"}}})", R"([{"id":"a"}])"}) {
    const auto info = read_playlist_info(json, kOtherList);
    ASSERT_FALSE(info) << json;
    EXPECT_EQ(info.error(), app::AppError::other("No playlist entries found. URL may be a single video.")) << json;
  }
}

TEST(ReadPlaylistInfo, ParseErrorsSayWhereTheyHappened) {
  struct Case {
    std::string_view text;
    std::string_view position;
  };
  const std::string huge = "{\"entries\":[{\"id\":\"a\",\n\"n\":" + std::string(400, '9') + "}]}";
  const std::array<Case, 4> cases = {{
      {huge, " at line 2 column 404"},
      {"", " at line 1 column 1"},
      {"{\n  \"title\": \"x\",\n  oops\n}", " at line 3 column 3"},
      {"{\"entries\":[{\"id\":\"a\"}]} tail", " at line 1 column 27"},
  }};
  for (const auto& [text, position] : cases) {
    const auto info = read_playlist_info(text, kOtherList);
    ASSERT_FALSE(info) << text;
    EXPECT_EQ(info.error().kind(), app::ErrorKind::YtDlp);
    const std::string& message = info.error().payload();
    EXPECT_TRUE(message.starts_with("Failed to read playlist result: ")) << message;
    EXPECT_TRUE(message.ends_with(position)) << message;
    EXPECT_EQ(message.find("json.exception"), std::string::npos) << message;
  }
}

}  // namespace
}  // namespace vd::engine::probe
