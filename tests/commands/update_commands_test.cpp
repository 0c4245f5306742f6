/*
 * Drives the update check and install commands against a package host on loopback. A test
 * publishes a package with or without a signature, calls the command, and then looks for two
 * effects: the marker file of a started package and the exit status asked of the application. Both
 * must appear after a successful install and neither after a refusal.
 */
#include "commands/update_commands.h"

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "records/json/json.h"
#include "support/package_host.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "task_fixture.h"
#include "update/update_info.h"

namespace vd::commands {
namespace {

namespace fs = std::filesystem;
using test_support::args_failure;

// Stands in for the application, so that an install which asks it to end leaves a record and the
// test process goes on. The lock allows for an exit asked from another thread.
class RecordingControl final : public AppControl {
 public:
  void exit(int status) override {
    const std::lock_guard lock(mutex_);
    exits_.push_back(status);
  }
  [[nodiscard]] std::vector<int> exits() const {
    const std::lock_guard lock(mutex_);
    return exits_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<int> exits_;
};

// The update host on loopback with the maker's key built in, the packages saved under a temporary folder.
class UpdateCommands : public test_support::TaskCommandTest {
 protected:
  UpdateCommands() {
    env_.set("TEMP", temp_.path().string());
    // The fixture keeps its own pointer to the control, because the states see it as an
    // AppControl, which need not offer the recorded exits.
    states_.app_control = control_;
    states_.update_origin = std::make_shared<const update::UpdateOrigin>(
        update::UpdateOrigin{.host = host_.host(), .publisher_key = maker_.public_pem(), .ca_file = host_.certificate()});
  }

  void publish(const std::string& name, bool signed_by_maker) {
    const auto package = test::recording_package(marker_);
    host_.serve("/products/" + name, package);
    // Without this second file the host answers the request for the signature with 404, which is
    // how a test gets an unsigned package.
    if (signed_by_maker) host_.serve("/products/" + name + ".sig", maker_.sign(keys_, package));
  }

  [[nodiscard]] bool started() const {
    // The package runs as a process of its own, so its marker can appear after the command has
    // answered. The wait polls every 10 ms and gives up after 30 s.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::exists(marker_)) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  // Declared first because the host, the maker and the marker path below are initialised from it.
  test::TempDir keys_;
  test::TempDir temp_;
  test::ScopedEnv env_;
  test::PackageHost host_{keys_};
  test::Publisher maker_{keys_, "maker"};
  fs::path marker_ = keys_ / "started";
  std::shared_ptr<RecordingControl> control_ = std::make_shared<RecordingControl>();
};

TEST_F(UpdateCommands, TheOfferedPackageIsStartedAndTheApplicationEndsWithZero) {
  host_.serve("/products/version.json", R"(["RizuviDodizEdivededir_Setup_1.2.0.AppImage"])");
  publish("RizuviDodizEdivededir_Setup_1.2.0.AppImage", true);
  const auto checked = call(check_app_update_cmd, "check_app_update_cmd", "{}");
  ASSERT_TRUE(checked) << checked.error();
  const auto info = records::json::from_text<update::UpdateInfo>(*checked);
  ASSERT_TRUE(info);
  EXPECT_TRUE(info->update_available);
  // The version list holds only file names; the check puts the host's base address in front. That
  // address is then handed to the install unchanged, as a caller of both commands would do.
  EXPECT_EQ(info->download_url, host_.base() + "RizuviDodizEdivededir_Setup_1.2.0.AppImage");

  EXPECT_EQ(call(install_app_update, "install_app_update",
                 R"({"downloadUrl":)" + records::json::quoted(info->download_url) + "}"),
            "null");
  EXPECT_TRUE(started());
  // Exactly one exit, with status 0: a second request or another status would show in the list.
  EXPECT_EQ(control_->exits(), std::vector<int>{0});
}

TEST_F(UpdateCommands, AFailedInstallAnswersItsTextAndTheApplicationKeepsRunning) {
  publish("RizuviDodizEdivededir.AppImage", false);
  const auto answer = call(install_app_update, "install_app_update",
                           R"({"downloadUrl":)" + records::json::quoted(host_.base() + "RizuviDodizEdivededir.AppImage") + "}");
  ASSERT_FALSE(answer);
  // The package itself is available, so the answer proves that the missing signature alone stops
  // the install.
  EXPECT_EQ(answer.error(), R"("Update package signature check failed: Signature download failed with HTTP 404 Not Found")");
  EXPECT_EQ(call(install_app_update, "install_app_update", "{}"),
            std::unexpected(args_failure("downloadUrl", "install_app_update",
                                         "command install_app_update missing required key downloadUrl")));
  // Checked after both failures, the unsigned package and the missing argument: nothing was
  // started and no exit was asked.
  EXPECT_FALSE(fs::exists(marker_));
  EXPECT_TRUE(control_->exits().empty());
}

TEST_F(UpdateCommands, WithoutAnUpdateHostNeitherIsAvailableAndNothingIsAsked) {
  const std::string address = host_.base() + "RizuviDodizEdivededir.AppImage";
  // The package is published with a valid signature, so the refusals below can come only from the
  // missing origin.
  publish("RizuviDodizEdivededir.AppImage", true);
  // No origin at all, and the origin of a build made without VD_UPDATE_HOST.
  for (const bool none : {true, false}) {
    if (none) {
      // A null origin and one with default values must give the same answers, so the commands have
      // to handle both.
      states_.update_origin.reset();
    } else {
      states_.update_origin = std::make_shared<const update::UpdateOrigin>();
    }
    const auto checked = call(check_app_update_cmd, "check_app_update_cmd", "{}");
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error(), R"("Update checks are not available in this build")");
    const auto answer =
        call(install_app_update, "install_app_update", R"({"downloadUrl":)" + records::json::quoted(address) + "}");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), R"("Updates are not available in this build")");
  }
  // The host has recorded no request after four calls, so the refusal comes before any network
  // access.
  EXPECT_TRUE(host_.requested().empty());
  EXPECT_TRUE(control_->exits().empty());
}

}  // namespace
}  // namespace vd::commands
