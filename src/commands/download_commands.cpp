#include "commands/download_commands.h"

#include <vector>

#include "app/logging.h"
#include "engine/intelligence/url_validation.h"
#include "engine/probe/playlist_probe.h"
#include "engine/ytdlp/sites.h"
#include "platform/white_space.h"
#include "records/download_options.h"

namespace vd::commands {

namespace {

using engine::task_manager::TaskManager;
using records::DownloadOptions;
using records::DownloadTask;

DownloadOptions default_options() {
  return DownloadOptions{.quality = "best",
                         .quality_policy = records::QualityPolicy::Flexible,
                         .format = records::FormatOption::Video};
}

// The arguments and states the three commands share, read in table order.
struct AddRequest {
  DownloadOptions options;
  std::shared_ptr<platform::Guarded<app::AppConfig>> config;  // taken by the playlist command only
  std::shared_ptr<platform::Guarded<TaskManager>> task_manager;
  std::shared_ptr<engine::EventSink> events;
};

std::expected<AddRequest, std::string> read_request(const CallArgs& args, const States& states,
                                                   bool with_config = false) {
  auto opts = args.optional<DownloadOptions>("opts");
  if (!opts) return std::unexpected(opts.error());
  std::shared_ptr<platform::Guarded<app::AppConfig>> config;
  if (with_config) {
    auto taken = take_state(states.config, "config", args.command());
    if (!taken) return std::unexpected(taken.error());
    config = std::move(*taken);
  }
  auto task_manager = take_state(states.task_manager, "taskManager", args.command());
  if (!task_manager) return std::unexpected(task_manager.error());
  auto events = take_state(states.app, "app", args.command());
  if (!events) return std::unexpected(events.error());
  return AddRequest{std::move(*opts).value_or(default_options()), std::move(config), std::move(*task_manager),
                    std::move(*events)};
}

// Makes and starts one task per URL with a single save for the whole list; each failure is logged as
// `failure_format` says. A list that cannot be saved answers no task (they stay pending in memory).
Answer add_and_start(const AddRequest& request, const std::vector<std::string>& urls,
                     fmt::format_string<std::string> failure_format) {
  const auto log_failure = [&](const app::AppError& error) {
    log::error(log::targets::kCommands, failure_format, error.display());
  };
  const auto created = [&] {
    const auto manager = request.task_manager->lock();
    auto added = manager->add_tasks(urls, request.options, log_failure);
    if (!added) {
      log_failure(added.error());
      return std::vector<DownloadTask>{};
    }
    std::vector<std::string> ids;
    ids.reserve(added->size());
    for (const auto& task : *added) {
      ids.push_back(task.id);
    }
    // A start that fails leaves the tasks in the list as the start left them; they are still answered.
    static_cast<void>(manager->start_tasks(ids, request.events));
    return std::move(*added);
  }();
  // Written out after the lock is released: a long answer holds up no other command.
  return answer_value(created);
}

}  // namespace

Answer add_download(const CallArgs& args, const States& states) {
  auto url = args.required<std::string>("url");
  if (!url) return std::unexpected(url.error());
  auto request = read_request(args, states);
  if (!request) return std::unexpected(request.error());

  const auto valid_url = engine::intelligence::validate_url(*url);
  if (!valid_url) return refuse_error(valid_url.error(), app::ErrorSource::SiteOrTool);
  const auto task_url = engine::ytdlp::normalize_url_for_ytdlp(*valid_url);
  app::Result<DownloadTask> created = [&]() -> app::Result<DownloadTask> {
    const auto manager = request->task_manager->lock();
    auto task = manager->add_task(task_url, request->options);
    if (!task) return task;
    if (auto started = manager->start_task(task->id, request->events); !started) {
      return app::fail(std::move(started).error());
    }
    return task;
  }();
  return answer_result(created, app::ErrorSource::Application);
}

Answer add_batch_download(const CallArgs& args, const States& states) {
  auto urls = args.required<std::vector<std::string>>("urls");
  if (!urls) return std::unexpected(urls.error());
  auto request = read_request(args, states);
  if (!request) return std::unexpected(request.error());

  std::vector<std::string> task_urls;
  for (const auto& text : *urls) {
    const auto trimmed = platform::trim_white_space(text);
    if (trimmed.empty()) {
      continue;
    }
    const auto valid_url = engine::intelligence::validate_url(trimmed);
    if (!valid_url) {
      log::warn(log::targets::kCommands, "Skipping invalid URL {}: {}", trimmed, valid_url.error().display());
      continue;
    }
    task_urls.push_back(engine::ytdlp::normalize_url_for_ytdlp(*valid_url));
  }
  return add_and_start(*request, task_urls, "Failed to add task: {}");
}

Answer add_playlist_download(const CallArgs& args, const States& states) {
  auto url = args.required<std::string>("url");
  if (!url) return std::unexpected(url.error());
  auto request = read_request(args, states, true);
  if (!request) return std::unexpected(request.error());

  const auto valid_url = engine::intelligence::validate_url(*url);
  if (!valid_url) return refuse_error(valid_url.error(), app::ErrorSource::SiteOrTool);
  const app::AppConfig settings = *request->config->lock();
  // Listed before the task manager is locked, so a slow listing holds up no other command. The listing is the
  // download's own: the page's probe cancel does not reach it.
  const auto playlist = engine::probe::run_playlist_probe(*valid_url, settings, {}, engine::probe::kProbeRunLimit,
                                                          engine::probe::ProbeOwner::Download);
  if (!playlist) return refuse_error(playlist.error(), app::ErrorSource::SiteOrTool);

  std::vector<std::string> task_urls;
  task_urls.reserve(playlist->entries.size());
  for (const auto& entry : playlist->entries) {
    if (const auto valid_entry = engine::intelligence::validate_url(entry.url); !valid_entry) {
      log::warn(log::targets::kCommands, "Skip invalid playlist entry: {}", valid_entry.error().display());
      continue;
    }
    task_urls.push_back(entry.url);
  }
  return add_and_start(*request, task_urls, "Playlist task failed: {}");
}

}  // namespace vd::commands
