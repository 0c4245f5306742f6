#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "commands/command.h"
#include "platform/process.h"
#include "records/download_task.h"
#include "support/temp_dir.h"

namespace vd::commands::test_support {

// A portable folder of its own (tasks.json lands there), a task manager with two download permits and a
// downloads folder for the tasks' files.
class TaskCommandTest : public ::testing::Test {
 protected:
  TaskCommandTest();
  ~TaskCommandTest() override;

  // Runs `body` as the command `name` with the argument object `args_json`.
  Answer call(Answer (*body)(const CallArgs&, const States&), std::string_view name, std::string_view args_json);

  // A task titled "Harbour Walk" in the downloads folder.
  [[nodiscard]] records::DownloadTask task(std::string id, records::TaskStatus status) const;
  void set_tasks(std::vector<records::DownloadTask> tasks);
  [[nodiscard]] std::vector<records::DownloadTask> tasks_in_memory();
  // The tasks of tasks.json; fails the test when the file is missing or does not read.
  [[nodiscard]] std::vector<records::DownloadTask> saved_tasks() const;
  [[nodiscard]] bool saved() const { return std::filesystem::exists(exe_ / "tasks.json"); }
  [[nodiscard]] bool has_control(const std::string& id);

  test::TempDir exe_;
  std::filesystem::path downloads_ = exe_ / "downloads";
  States states_;
};

[[nodiscard]] std::vector<std::string> ids_of(const std::vector<records::DownloadTask>& tasks);

// The failure answer "invalid args `{key}` for command `{command}`: {detail}".
[[nodiscard]] std::string args_failure(std::string_view key, std::string_view command, std::string_view detail);

// The answer of a failed engine call whose texts come from `source`.
[[nodiscard]] std::string error_answer(const app::AppError& error, app::ErrorSource source);

}  // namespace vd::commands::test_support
