/*
 * Checks the command that converts a finished task's file, called with JSON text as the page would
 * send it. One test shows the order in which bad input is reported, the other runs a conversion on
 * a generated clip and looks for the result on disk.
 */
#include "commands/media_commands.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "commands/task_fixture.h"
#include "support/media_fixtures.h"

namespace vd::commands {
namespace {

using records::TaskStatus;
using test_support::args_failure;
using test_support::error_answer;

class MediaCommands : public test_support::TaskCommandTest {};

// A complete JSON object that the tests splice in as the value of opts; they add the outer closing
// brace themselves.
constexpr std::string_view kMp3Options = R"({"output_format":"mp3","audio_codec":"libmp3lame","use_gpu":false})";

// No task is stored here, yet the first two calls fail on opts and not on the unknown id. Only
// when both arguments read does the lookup of the task report its error.
TEST_F(MediaCommands, ArgumentsAreReadBeforeAnything) {
  EXPECT_EQ(call(transcode_file, "transcode_file", R"({"id":"a"})"),
            std::unexpected(args_failure("opts", "transcode_file", "command transcode_file missing required key opts")));
  EXPECT_EQ(call(transcode_file, "transcode_file", R"({"id":"a","opts":{"use_gpu":false}})"),
            std::unexpected(args_failure("opts", "transcode_file", "missing field `output_format`")));
  EXPECT_EQ(call(transcode_file, "transcode_file", std::string(R"({"id":"nope","opts":)") + std::string(kMp3Options) + "}"),
            std::unexpected(error_answer(app::AppError::task_not_found("nope"), app::ErrorSource::Application)));
}

TEST_F(MediaCommands, ConvertsTheTasksFileBesideItself) {
  std::filesystem::create_directories(downloads_);
  auto done = task("a", TaskStatus::Completed);
  done.output_file = vd::test::make_clip(downloads_ / "Harbour Walk.m4a", {.video = false, .audio = true});
  set_tasks({done});

  const auto answer =
      call(transcode_file, "transcode_file", std::string(R"({"id":"a","opts":)") + std::string(kMp3Options) + "}");
  EXPECT_EQ(answer, Answer("null")) << (answer ? *answer : answer.error());
  // The stem is kept and the extension follows output_format: Harbour Walk.m4a gives Harbour
  // Walk.mp3 in the same folder. file_size throws if the file is absent, which also fails the
  // test.
  EXPECT_GT(std::filesystem::file_size(downloads_ / "Harbour Walk.mp3"), 0U);
}

}  // namespace
}  // namespace vd::commands
