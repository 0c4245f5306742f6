/*
 * Tests converting a task's media file, from looking up the task in the guarded manager to the
 * result of the ffmpeg run. One test converts a real clip and probes the output; the others
 * install a shell script as ffmpeg, to show whether it ran, how its failure is reported and
 * whether the manager stays usable meanwhile. The last of these uses two FIFOs to hold the script
 * at a known point while another thread asks for the manager's lock.
 */
#include "service/transcode/transcode_file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine/media/media_probe.h"
#include "support/fake_ffmpeg.h"
#include "support/media_fixtures.h"
#include "support/temp_dir.h"

namespace vd::service::transcode {
namespace {

namespace fs = std::filesystem;
using engine::task_manager::SharedConfig;
using engine::task_manager::TaskManager;
using records::DownloadTask;

// Bounds a hang and is no delay: the waits end as soon as their event happens, so a passing run
// does not take this long.
constexpr auto kHangGuard = std::chrono::seconds(60);

class TranscodeFileTest : public ::testing::Test {
 protected:
  test::FakeToolsFolder tools;
  test::TempDir downloads;
  platform::Guarded<TaskManager> manager{std::in_place, std::make_shared<SharedConfig>(app::AppConfig{}), 4};

  // The returned reference points into the shared list after both locks are released, so use it
  // before the list changes again.
  DownloadTask& add_task(std::string id, std::optional<fs::path> output_file) {
    auto task = DownloadTask::create("https://vimeo.com/1", records::Platform::Vimeo, "best",
                                     records::FormatOption::Video);
    task.id = std::move(id);
    task.status = records::TaskStatus::Completed;
    task.output_path = downloads.path();
    task.output_file = std::move(output_file);
    // The manager's lock is kept in a named variable so that it stays held while the list inside
    // is locked and changed.
    const auto locked = manager.lock();
    auto tasks = locked->tasks->lock();
    tasks->push_back(std::move(task));
    return tasks->back();
  }

  std::vector<DownloadTask> tasks() { return manager.lock()->tasks->lock().operator*(); }
};

TEST_F(TranscodeFileTest, ConvertsTheTaskFileBesideItAndRecordsNothing) {
  const auto clip = test::make_clip(downloads / "clip.mp4", {.seconds = 1});
  add_task("t1", clip);
  const auto before = manager.lock()->list_tasks();  // the snapshot itself fills in the picture size
  const auto done = transcode_file(manager, "t1", {.output_format = "mkv", .resolution = "480p"});
  ASSERT_TRUE(done) << done.error().display();
  const auto probe = engine::media::probe_media(downloads / "clip.mkv");
  ASSERT_TRUE(probe) << probe.error();
  EXPECT_EQ(probe->video_codec, "h264");
  EXPECT_EQ(probe->height, 480U);
  EXPECT_TRUE(fs::exists(clip));
  // The whole list is compared, so a changed output file, status or progress of the source task
  // would show up.
  EXPECT_EQ(tasks(), before);
}

TEST_F(TranscodeFileTest, UnknownTaskOrNoMediaFileRunsNoFfmpeg) {
  const auto marker = downloads / "ffmpeg-ran";
  // The script leaves a file behind when it runs, so the missing marker at the end proves that
  // neither call started ffmpeg.
  tools.install_ffmpeg("touch '" + marker.string() + "'");
  add_task("t1", std::nullopt);
  // Differs from the requested "t2" in case alone, so the lookup has to match ids exactly.
  add_task("T2", downloads / "x.mp4");

  const auto unknown = transcode_file(manager, "t2", {.output_format = "mkv"});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().kind(), app::ErrorKind::TaskNotFound);
  EXPECT_EQ(unknown.error().display(), "Task not found: t2");

  const auto no_file = transcode_file(manager, "t1", {.output_format = "mkv"});
  ASSERT_FALSE(no_file);
  EXPECT_EQ(no_file.error().display(), "Task has no media file to transcode");
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(TranscodeFileTest, FailingFfmpegGivesItsStandardError) {
  tools.install_ffmpeg("printf 'Conversion failed!\\n' >&2\nexit 1");
  // The file is never created. The script does not open its input, and the error expected below is
  // the script's own output.
  add_task("t1", downloads / "x.mp4");
  const auto failed = transcode_file(manager, "t1", {.output_format = "webm"});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), app::ErrorKind::Ffmpeg);
  EXPECT_EQ(failed.error().display(), "ffmpeg failed: Conversion failed!\n");
}

// A FIFO opened for reading and writing at once, so neither end ever blocks the test on open.
class Fifo {
 public:
  explicit Fifo(const fs::path& path) {
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
    fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  }
  // A copy would close the same descriptor a second time.
  Fifo(const Fifo&) = delete;
  Fifo& operator=(const Fifo&) = delete;
  ~Fifo() { ::close(fd_); }

  [[nodiscard]] bool readable_within(std::chrono::milliseconds limit) const {
    pollfd entry{.fd = fd_, .events = POLLIN, .revents = 0};
    // A timeout returns 0 and an error returns -1; both count as not readable. Polling consumes
    // nothing, so the data stays in the FIFO.
    return ::poll(&entry, 1, static_cast<int>(limit.count())) == 1;
  }
  // The newline matters, because the script's `read` waits for a complete line.
  void send_line() const { EXPECT_EQ(::write(fd_, "go\n", 3), 3); }

 private:
  int fd_ = -1;
};

TEST_F(TranscodeFileTest, TheTaskManagerIsFreeWhileFfmpegRuns) {
  const Fifo started(downloads / "started");
  const Fifo release(downloads / "release");
  // The script reports that it has started, then blocks until a line arrives on the second FIFO.
  // Between these two points ffmpeg is known to be running.
  tools.install_ffmpeg(fmt::format("echo started > '{}'\nread line < '{}'\nexit 0", (downloads / "started").string(),
                                   (downloads / "release").string()));
  add_task("t1", downloads / "x.mp4");
  auto transcode = std::async(std::launch::async,
                              [&] { return transcode_file(manager, "t1", {.output_format = "mkv"}); });
  ASSERT_TRUE(started.readable_within(kHangGuard)) << "ffmpeg never started";
  // Needs the manager's lock, so it can finish before the release below only if the conversion is
  // not holding that lock.
  auto other_command = std::async(std::launch::async, [&] { return manager.lock()->list_tasks().size(); });
  const bool free = other_command.wait_for(kHangGuard) == std::future_status::ready;
  // Sent before the result is judged. Were the lock held, the second command could not finish
  // until ffmpeg ended, and its `get` would wait forever.
  release.send_line();
  EXPECT_TRUE(free) << "the task manager stayed locked while ffmpeg ran";
  EXPECT_EQ(other_command.get(), 1U);
  ASSERT_EQ(transcode.wait_for(kHangGuard), std::future_status::ready);
  EXPECT_TRUE(transcode.get());
}

}  // namespace
}  // namespace vd::service::transcode
