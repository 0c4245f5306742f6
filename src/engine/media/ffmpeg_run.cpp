#include "engine/media/ffmpeg_run.h"

#include <utility>

#include "engine/tools/locate.h"
#include "platform/unicode.h"
#include "records/json/writer.h"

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

std::string debug_arg_list(const std::vector<std::string>& args) {
  std::string list = "[";
  for (const auto& arg : args) {
    if (list.size() > 1) {
      list += ", ";
    }
    records::json::append_quoted(list, arg);
  }
  return list + "]";
}

}  // namespace vd::engine::media
