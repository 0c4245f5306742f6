/*
 * Checks how transcode options become an ffmpeg argument list, which output formats are accepted,
 * and how the options are read from JSON. No ffmpeg is started: argument lists are compared as
 * vectors, so the order of the arguments is fixed as well. The three parts are tested apart from
 * each other, and the argument builder is given ready-made paths.
 */
#include "engine/media/transcode_options.h"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace vd::engine::media {
namespace {

using Args = std::vector<std::string>;

TEST(TranscodeArgs, FollowTheOptions) {
  struct Case {
    std::string_view name;
    TranscodeOptions options;
    Args expected;
  };
  // Without a video codec the choice is libx264 with -crf 23, or h264_nvenc with -preset p4 and
  // -cq 23 when use_gpu is set. A codec that is given wins over use_gpu and gets no quality
  // arguments; an empty string counts as given and is passed on as an empty argument. The audio
  // rate of 192k goes with the default aac, while copy and opus come without one.
  const std::vector<Case> cases{
      {"defaults", {.output_format = "mkv"},
       {"-i", "/in/a.mp4", "-y", "-c:v", "libx264", "-crf", "23", "-c:a", "aac", "-b:a", "192k", "/out/a.mkv"}},
      {"gpu without a video codec", {.output_format = "mp4", .use_gpu = true},
       {"-i", "/in/a.mp4", "-y", "-c:v", "h264_nvenc", "-preset", "p4", "-cq", "23", "-c:a", "aac", "-b:a", "192k",
        "/out/a.mkv"}},
      {"gpu with a video codec", {.output_format = "mp4", .video_codec = "libx265", .use_gpu = true},
       {"-i", "/in/a.mp4", "-y", "-c:v", "libx265", "-c:a", "aac", "-b:a", "192k", "/out/a.mkv"}},
      {"audio copy", {.output_format = "mkv", .audio_codec = "copy"},
       {"-i", "/in/a.mp4", "-y", "-c:v", "libx264", "-crf", "23", "-c:a", "copy", "/out/a.mkv"}},
      {"empty video codec", {.output_format = "mkv", .video_codec = ""},
       {"-i", "/in/a.mp4", "-y", "-c:v", "", "-c:a", "aac", "-b:a", "192k", "/out/a.mkv"}},
      {"4K", {.output_format = "mkv", .video_codec = "vp9", .audio_codec = "opus", .resolution = "4K"},
       {"-i", "/in/a.mp4", "-y", "-c:v", "vp9", "-c:a", "opus", "-vf", "scale=-2:2160", "/out/a.mkv"}},
      {"1440p", {.output_format = "mkv", .video_codec = "copy", .audio_codec = "copy", .resolution = "1440p"},
       {"-i", "/in/a.mp4", "-y", "-c:v", "copy", "-c:a", "copy", "-vf", "scale=-2:1440", "/out/a.mkv"}},
      {"1080p", {.output_format = "mkv", .video_codec = "copy", .audio_codec = "copy", .resolution = "1080p"},
       {"-i", "/in/a.mp4", "-y", "-c:v", "copy", "-c:a", "copy", "-vf", "scale=-2:1080", "/out/a.mkv"}},
      {"720p", {.output_format = "mkv", .video_codec = "copy", .audio_codec = "copy", .resolution = "720p"},
       {"-i", "/in/a.mp4", "-y", "-c:v", "copy", "-c:a", "copy", "-vf", "scale=-2:720", "/out/a.mkv"}},
      {"480p", {.output_format = "mkv", .video_codec = "copy", .audio_codec = "copy", .resolution = "480p"},
       {"-i", "/in/a.mp4", "-y", "-c:v", "copy", "-c:a", "copy", "-vf", "scale=-2:480", "/out/a.mkv"}},
  };
  for (const auto& [name, options, expected] : cases) {
    // The output path is the same .mkv in each row, even where output_format is mp4: the builder
    // uses the path it is given and does not derive the ending from the format.
    EXPECT_EQ(build_transcode_args("/in/a.mp4", "/out/a.mkv", options), expected) << name;
  }
}

TEST(TranscodeArgs, UnknownResolutionLabelsAddNoScaling) {
  // Labels must match exactly. "4K" gives 2160 lines in the table above, yet "4k" and "2160p" give
  // nothing, and neither does a label with a capital P or a leading space. An unknown label is not
  // an error: the "-vf" pair is left out and the picture keeps its size.
  for (const std::string_view label : {"4k", "2160p", "720", "", "1080P", " 720p"}) {
    const auto args = build_transcode_args("a.mp4", "a.mkv", {.output_format = "mkv", .resolution = std::string(label)});
    EXPECT_EQ(std::ranges::find(args, "-vf"), args.end()) << label;
  }
}

TEST(TranscodeArgs, PathsReachFfmpegAsTheirBytes) {
  const std::string odd = "/in/caf\xe9 \"q\" $(x).mp4";  // not UTF-8, quotes and shell syntax
  const auto args = build_transcode_args(odd, "/out/b.mp3", {.output_format = "mp3"});
  // Index 1 is the value after "-i". The path is one element of the vector and must arrive
  // unchanged; quoting or escaping added here would become part of the file name.
  EXPECT_EQ(args.at(1), odd);
  EXPECT_EQ(args.back(), "/out/b.mp3");
}

TEST(TranscodeOutputFormat, OnlyLettersAndDigits) {
  for (const std::string_view good : {"mp4", "MKV", "mp3", "webm", "3gp", "m4a"}) {
    EXPECT_TRUE(is_valid_output_format(good)) << good;
  }
  // A good beginning is not enough: "mp4/../../x", "mp4;rm" and "mp4" with a line break fail
  // because of what follows. The empty string is refused too, and bytes above 0x7f do not count as
  // letters.
  for (const std::string_view bad : {"", "mp4/../../x", "../mp4", "mp 4", ".mp4", "mp4\n", "tar.gz", "mp4;rm",
                                     "m\xc3\xa4"}) {
    EXPECT_FALSE(is_valid_output_format(bad)) << bad;
  }
}

// The texts in these tests are well-formed JSON, so a refusal comes from the conversion to
// TranscodeOptions and not from parsing.
records::json::Outcome<TranscodeOptions> read(std::string_view text) {
  return records::json::from_value<TranscodeOptions>(records::json::Value::parse(text));
}

TEST(TranscodeOptionsJson, ReadsObjectAndArrayForms) {
  struct Case {
    std::string_view text;
    TranscodeOptions expected;
  };
  // In the array form the position gives the meaning: output format, video codec, audio codec,
  // resolution, GPU flag. Null leaves an optional field unset in both forms, and an unknown key
  // such as "extra" is ignored.
  const std::vector<Case> cases{
      {R"({"output_format":"mkv","use_gpu":false})", {.output_format = "mkv"}},
      {R"({"use_gpu":true,"output_format":"mp4","video_codec":null,"audio_codec":"copy","resolution":"720p",
           "extra":1})",
       {.output_format = "mp4", .audio_codec = "copy", .resolution = "720p", .use_gpu = true}},
      {R"(["webm","libvpx-vp9",null,"480p",false])",
       {.output_format = "webm", .video_codec = "libvpx-vp9", .resolution = "480p"}},
  };
  for (const auto& [text, expected] : cases) {
    const auto options = read(text);
    ASSERT_TRUE(options) << text << ": " << options.error().text();
    EXPECT_EQ(*options, expected) << text;
  }
}

TEST(TranscodeOptionsJson, RefusesWithTheReaderMessages) {
  struct Case {
    std::string_view text;
    std::string_view message;
  };
  // Only output_format and use_gpu are required. The empty object lacks both, and the message
  // names output_format, the first of them. An array needs exactly five elements; four and six are
  // refused with different wording.
  const std::vector<Case> cases{
      {R"({"output_format":"mkv"})", "missing field `use_gpu`"},
      {R"({})", "missing field `output_format`"},
      {R"({"output_format":1,"use_gpu":false})", "invalid type: integer `1`, expected a string"},
      {R"({"output_format":"mkv","use_gpu":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"(["mkv",null,null,null])", "invalid length 4, expected struct TranscodeOptions with 5 elements"},
      {R"(["mkv",null,null,null,false,1])", "invalid length 6, expected fewer elements in array"},
      {R"("mkv")", "invalid type: string \"mkv\", expected struct TranscodeOptions"},
  };
  for (const auto& [text, message] : cases) {
    const auto options = read(text);
    ASSERT_FALSE(options) << text;
    // The full text is compared, so rewording a message in the reader also means changing this
    // table.
    EXPECT_EQ(options.error().text(), message) << text;
  }
}

}  // namespace
}  // namespace vd::engine::media
