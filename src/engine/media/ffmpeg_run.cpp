/*
 * Runs the located ffmpeg and turns its standard error into message text. Standard error is
 * captured whatever the caller picks for standard output, so error_text can explain a failed run.
 * A failed exit still comes back as a value, so callers must check the status.
 */
#include "engine/media/ffmpeg_run.h"

#include <utility>

#include "engine/tools/locate.h"
#include "platform/unicode.h"

namespace vd::engine::media {

std::expected<platform::CapturedOutput, std::error_code> run_ffmpeg(std::vector<std::string> args,
                                                                    platform::Output stdout_mode,
                                                                    const platform::CancelToken& cancel) {
  platform::Command command;
  command.program = tools::ffmpeg_path().string();
  command.args = std::move(args);
  command.stdout_mode = stdout_mode;
  command.stderr_mode = platform::Output::Pipe;
  return platform::run_and_capture(command, cancel);
}

std::string error_text(const platform::CapturedOutput& output) { return platform::to_valid_utf8(output.err); }

}  // namespace vd::engine::media
