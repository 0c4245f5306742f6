#include "commands/settings_commands.h"

#include <array>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/config.h"
#include "task_fixture.h"

namespace vd::commands {
namespace {

constexpr std::size_t kWriters = 8;

class SettingsCommands : public test_support::TaskCommandTest {
 protected:
  app::AppConfig settings_for(std::size_t writer) const {
    app::AppConfig config;
    config.download_dir = downloads_ / ("writer-" + std::to_string(writer));
    config.max_concurrent = writer + 1;
    config.max_quality = std::to_string(writer) + "p";
    return config;
  }

  std::string args_for(std::size_t writer) const {
    return R"({"newConfig":)" + app::AppConfig::serialize(settings_for(writer), records::json::Layout::Compact).value() +
           "}";
  }
};

// Eight saves at once, many times over: every answer is a success, config.json always reads as one of the saved
// records and agrees with the shared record and the semaphore, and no temporary file stays behind.
TEST_F(SettingsCommands, ConcurrentSavesLeaveTheFileAndTheRecordAgreeing) {
  for (int round = 0; round < 20; ++round) {
    std::array<Answer, kWriters> answers;
    std::vector<std::jthread> writers;
    for (std::size_t writer = 0; writer < kWriters; ++writer) {
      writers.emplace_back([&, writer] { answers[writer] = call(save_settings, "save_settings", args_for(writer)); });
    }
    writers.clear();
    for (const auto& answer : answers) {
      ASSERT_TRUE(answer) << "round " << round << ": " << answer.error();
    }
    const auto stored = app::AppConfig::deserialize_text(test::read_file(exe_ / "config.json"));
    ASSERT_TRUE(stored) << "round " << round << ": " << stored.error().display();
    const app::AppConfig shared = *states_.config->lock();
    EXPECT_EQ(app::AppConfig::serialize(*stored, records::json::Layout::Compact),
              app::AppConfig::serialize(shared, records::json::Layout::Compact))
        << "round " << round;
    EXPECT_EQ(states_.task_manager->lock()->semaphore.permits(), shared.max_concurrent) << "round " << round;
  }
  for (const auto& entry : std::filesystem::directory_iterator(exe_.path())) {
    EXPECT_TRUE(entry.path().filename() == "config.json" || entry.path().filename() == "downloads")
        << entry.path();
  }
}

TEST_F(SettingsCommands, AFailedSaveChangesNeitherTheFileNorTheRecord) {
  std::filesystem::create_directories(exe_ / "config.json" / "inside");
  const app::AppConfig before = *states_.config->lock();
  const auto answer = call(save_settings, "save_settings", args_for(3));
  ASSERT_FALSE(answer);
  EXPECT_EQ(*states_.config->lock(), before);
  EXPECT_EQ(states_.task_manager->lock()->semaphore.permits(), 2U);
  EXPECT_TRUE(std::filesystem::is_directory(exe_ / "config.json" / "inside"));
}

}  // namespace
}  // namespace vd::commands
