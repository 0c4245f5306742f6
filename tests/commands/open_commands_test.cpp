#include "commands/open_commands.h"

#include <chrono>
#include <sstream>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <glib.h>
#include <gtest/gtest.h>

#include "commands/task_files.h"
#include "records/json/json.h"
#include "support/fake_tool.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "task_fixture.h"

namespace vd::commands {
namespace {

using namespace std::chrono_literals;
using records::TaskStatus;
using test_support::args_failure;
using test_support::error_answer;

namespace fs = std::filesystem;

// The desktop's default application for folders, MP4 and text files is a script that records the paths it is
// given; there is no file manager on the bus, so revealing an item opens the folder that holds it. GLib reads the
// XDG folders once per process and keeps them, and other tests here set XDG_DATA_HOME for their own files, so the
// desktop is put in place, and read once, before the first test runs.
class RecordingDesktop : public ::testing::Environment {
 public:
  void SetUp() override {
    const auto recorder = test::write_script(desktop_ / "bin", "recorder", R"(printf '%s\n' "$@" >> "$OPENED_LOG")");
    test::write_file(desktop_ / "data" / "applications" / "vd-recorder.desktop",
                     fmt::format("[Desktop Entry]\nType=Application\nName=Recorder\nExec={} %f\n"
                                 "MimeType=inode/directory;video/mp4;text/plain;\n",
                                 recorder.string()));
    test::write_file(desktop_ / "config" / "mimeapps.list",
                     "[Default Applications]\ninode/directory=vd-recorder.desktop\nvideo/mp4=vd-recorder.desktop\n"
                     "text/plain=vd-recorder.desktop\n");
    env_.set("XDG_DATA_HOME", (desktop_ / "data").string())
        .set("XDG_CONFIG_HOME", (desktop_ / "config").string())
        .set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (desktop_ / "no-bus").string());
    g_get_user_data_dir();
    g_get_user_config_dir();
  }

 private:
  test::TempDir desktop_;
  test::ScopedEnv env_;
};

[[maybe_unused]] const auto* const kRecordingDesktop = ::testing::AddGlobalTestEnvironment(new RecordingDesktop);

class OpenCommands : public test_support::TaskCommandTest {
 protected:
  OpenCommands() { env_.set("OPENED_LOG", opened_log_.string()); }

  // The paths the desktop was asked to open, once `count` have arrived.
  std::vector<std::string> opened(std::size_t count) const {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    std::vector<std::string> lines;
    while (std::chrono::steady_clock::now() < deadline) {
      lines.clear();
      std::istringstream text(test::read_file(opened_log_));
      for (std::string line; std::getline(text, line);) lines.push_back(line);
      if (lines.size() >= count) break;
      std::this_thread::sleep_for(10ms);
    }
    return lines;
  }

  Answer open(Answer (*body)(const CallArgs&, const States&), std::string_view name, records::DownloadTask task) {
    set_tasks({std::move(task)});
    return call(body, name, R"({"id":"t"})");
  }

  fs::path opened_log_ = exe_ / "opened.log";
  test::ScopedEnv env_;
};

TEST_F(OpenCommands, OpenTaskFolderShowsTheFileItFinds) {
  const auto folder = downloads_ / "Other";
  test::write_file(folder / "older.mp4", "a");
  fs::last_write_time(folder / "older.mp4", fs::file_time_type::clock::now() - 1h);
  test::write_file(folder / "newest.webm", "b");
  auto done = task("t", TaskStatus::Completed);
  done.output_path = folder;
  done.output_file = folder / "older.mp4";
  EXPECT_EQ(open(open_task_folder, "open_task_folder", done), "null");
  EXPECT_EQ(opened(1), (std::vector<std::string>{folder.string()}));

  // The recorded file is gone: the newest media file is the one shown, and the record is not changed.
  fs::remove(folder / "older.mp4");
  EXPECT_EQ(open_folder_of_task(done), app::Status{});
  EXPECT_EQ(opened(2).size(), 2U);
  EXPECT_EQ(tasks_in_memory().front().output_file, folder / "older.mp4");
}

TEST_F(OpenCommands, OpenTaskFolderFallsBackToTheFolderAndItsParent) {
  struct Case {
    fs::path output_path;
    std::string failure;  // empty: the launch is made
    fs::path opened;
    std::string answer;  // what the page is told, in the application's own words
  };
  const auto failed_folder = downloads_ / "Vimeo";
  fs::create_directories(failed_folder);
  test::write_file(failed_folder / "notes.txt.part", "x");
  const std::vector<Case> cases{
      {failed_folder, "", failed_folder, "null"},
      {downloads_ / "Deleted", "", downloads_, "null"},
      {downloads_ / "gone" / "Deleted", "Folder not found: " + (downloads_ / "gone").string(), {},
       records::json::quoted("Folder not found: " + (downloads_ / "gone").string())},
      {"", "Folder not found: ", {}, R"("Folder not found")"},
  };
  std::size_t launches = 0;
  for (const auto& c : cases) {
    auto made = task("t", TaskStatus::Failed);
    made.output_path = c.output_path;
    const auto status = open_folder_of_task(made);
    if (c.failure.empty()) {
      EXPECT_TRUE(status) << status.error().display();
      const auto lines = opened(++launches);
      ASSERT_EQ(lines.size(), launches) << c.output_path;
      EXPECT_EQ(lines.back(), c.opened.string());
    } else {
      EXPECT_EQ(status, app::Status(std::unexpected(app::AppError::other(c.failure))));
    }
    const auto answer = open(open_task_folder, "open_task_folder", made);
    EXPECT_EQ(answer ? *answer : answer.error(), c.answer);
    // Each launch is awaited before the next one, so the log holds them in the order they were made.
    if (status) {
      EXPECT_EQ(opened(++launches).size(), launches);
    }
  }
  EXPECT_EQ(opened(launches).size(), launches);
}

TEST_F(OpenCommands, OpenTaskFileHandsTheExactPathToItsApplication) {
  const auto file = downloads_ / "Other" / "Tom & Jerry 100% -- \"live\" $HOME.mp4";
  test::write_file(file, "clip");
  auto done = task("t", TaskStatus::Completed);
  done.output_path = file.parent_path();
  done.output_file = file;
  EXPECT_EQ(open(open_task_file, "open_task_file", done), "null");
  EXPECT_EQ(opened(1), (std::vector<std::string>{file.string()}));

  // Without a file, the folder is not opened in its place.
  done.output_file.reset();
  EXPECT_EQ(open_file_with_default_app(task_output_location(done)),
            app::Status(std::unexpected(app::AppError::other("File not found: " + done.output_path.string()))));
  done.output_file = file.parent_path() / "missing.mp4";
  EXPECT_EQ(open_file_with_default_app(task_output_location(done)),
            app::Status(std::unexpected(app::AppError::other("File not found: " + done.output_file->string()))));
  EXPECT_EQ(open(open_task_file, "open_task_file", done),
            std::unexpected(error_answer(app::AppError::other("File not found: " + done.output_file->string()), app::ErrorSource::Application)));
}

TEST_F(OpenCommands, RevealTaskFileShowsTheFileOrTheFolderItself) {
  auto made = task("t", TaskStatus::Failed);
  made.output_path = downloads_;
  EXPECT_EQ(open(reveal_task_file, "reveal_task_file", made), "null");
  EXPECT_EQ(opened(1), (std::vector<std::string>{downloads_.parent_path().string()}));
  made.output_file = downloads_ / "missing.mp4";
  EXPECT_EQ(reveal_in_file_manager(task_output_location(made)),
            app::Status(std::unexpected(app::AppError::other("File not found: " + made.output_file->string()))));
}

TEST_F(OpenCommands, ArgumentAndLookupErrors) {
  for (const auto& [name, body] : {std::pair<std::string_view, Answer (*)(const CallArgs&, const States&)>{
                                       "open_task_folder", open_task_folder},
                                   {"open_task_file", open_task_file},
                                   {"reveal_task_file", reveal_task_file}}) {
    EXPECT_EQ(call(body, name, R"({"id":false})"),
              std::unexpected(args_failure("id", name, "invalid type: boolean `false`, expected a string")));
    EXPECT_EQ(call(body, name, R"({"id":"nope"})"),
              std::unexpected(error_answer(app::AppError::task_not_found("nope"), app::ErrorSource::Application)));
  }
  EXPECT_FALSE(fs::exists(opened_log_));
}

}  // namespace
}  // namespace vd::commands
