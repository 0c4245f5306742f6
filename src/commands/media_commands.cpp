/*
 * Reads the task id and options, checks the states, has the service convert the file, and labels a
 * failure by whether ffmpeg or the application caused it.
 */
#include "commands/media_commands.h"

#include "service/transcode/transcode_file.h"

namespace vd::commands {

Answer transcode_file(const CallArgs& args, const States& states) {
  auto id = args.required<std::string>("id");
  if (!id) return std::unexpected(id.error());
  auto opts = args.required<engine::media::TranscodeOptions>("opts");
  if (!opts) return std::unexpected(opts.error());
  auto task_manager = take_state(states.task_manager, "taskManager", args.command());
  if (!task_manager) return std::unexpected(task_manager.error());
  auto config = take_state(states.config, "config", args.command());
  if (!config) return std::unexpected(config.error());
  // The task manager is passed on still inside its guard and unlocked, so locking is left to the
  // service function.
  const auto converted = service::transcode::transcode_file(**task_manager, *id, *opts);
  // ffmpeg's own failures read as tool texts; a missing task or file is the application's.
  const bool from_ffmpeg = !converted && converted.error().kind() == app::ErrorKind::Ffmpeg;
  return answer_result(converted, from_ffmpeg ? app::ErrorSource::SiteOrTool : app::ErrorSource::Application);
}

}  // namespace vd::commands
