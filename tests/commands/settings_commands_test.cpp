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

  static std::string args_of(const app::AppConfig& config) {
    return R"({"newConfig":)" + app::AppConfig::serialize(config, records::json::Layout::Compact).value() + "}";
  }

  std::string args_for(std::size_t writer) const { return args_of(settings_for(writer)); }

  Answer save_with_proxy(const std::string& proxy) {
    auto config = settings_for(1);
    config.proxy = proxy;
    return call(save_settings, "save_settings", args_of(config));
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

// A proxy the application cannot read is refused before anything is written, in words that name the accepted
// forms and never the password; every readable form is kept as written.
TEST_F(SettingsCommands, AProxyThatCannotBeReadIsRefused) {
  const app::AppConfig before = *states_.config->lock();
  for (const std::string proxy : {"htp://alice:PW@host:1", "socks9://alice:PW@host:1", "http://alice:PW@host:99999"}) {
    const auto answer = save_with_proxy(proxy);
    ASSERT_FALSE(answer) << proxy;
    EXPECT_EQ(answer.error().find("PW"), std::string::npos) << answer.error();
    EXPECT_NE(answer.error().find("user:password@host:port"), std::string::npos) << answer.error();
    EXPECT_EQ(*states_.config->lock(), before);
    EXPECT_FALSE(std::filesystem::exists(exe_ / "config.json"));
  }
  for (const std::string proxy : {"127.0.0.1:7890", "alice:pw@proxy.test:8080", "socks5h://alice:p/w@h:1080", ""}) {
    EXPECT_EQ(save_with_proxy(proxy), "null") << proxy;
    EXPECT_EQ(states_.config->lock()->proxy, proxy);
  }
}

}  // namespace
}  // namespace vd::commands
