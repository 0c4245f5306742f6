/*
 * Starts a dbus-daemon from a config written into the home folder and takes the bus's address from
 * the first line the daemon prints. The same environment() serves the daemon and the processes
 * that later join it; it names the bus only once the constructor has stored the address. A start
 * that fails is reported through gtest and leaves the address empty.
 */
#include "support/private_bus.h"

#include <chrono>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/cancel_token.h"

namespace vd::test {

namespace {

// A session bus as the desktop's, less its service folders: nothing is activated behind the test's back.
constexpr std::string_view kConfig = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

}  // namespace

PrivateBus::PrivateBus(const std::filesystem::path& home) : home_(home) {
  const auto config = home_ / "bus.conf";
  std::ofstream(config) << kConfig;
  // Without a fork the spawned child is the bus itself, so daemon_ holds the right process. The 1
  // in --print-address is the descriptor, stdout, which is read below.
  auto daemon = platform::Child::spawn({.program = "dbus-daemon",
                                        .args = {"--config-file=" + config.string(), "--nofork", "--print-address=1"},
                                        .environment = environment(),
                                        .stderr_mode = platform::Output::Discard});
  EXPECT_TRUE(daemon) << daemon.error().message();
  if (!daemon) {
    return;
  }
  daemon_ = std::move(*daemon);
  auto out = daemon_->take_stdout();
  EXPECT_TRUE(out);
  if (!out) {
    return;
  }
  std::string line;
  // Bounds the wait for a daemon that runs but prints nothing.
  const auto limit = platform::CancelToken().with_deadline(platform::CancelToken::Clock::now() + std::chrono::seconds(20));
  if (out->read_line(line, limit) != platform::ReadStatus::Line) {
    ADD_FAILURE() << "the private bus did not come up";
    return;
  }
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
    line.pop_back();
  }
  address_ = std::move(line);
}

platform::Environment PrivateBus::environment() const {
  auto environment = platform::Environment::current();
  environment.set("HOME", home_.string());
  environment.set("XDG_DATA_HOME", (home_ / "data").string());
  environment.set("XDG_RUNTIME_DIR", home_.string());
  environment.unset("DISPLAY");
  // Still empty while the constructor builds the daemon's own environment; an inherited value then
  // stays as it was.
  if (!address_.empty()) {
    environment.set("DBUS_SESSION_BUS_ADDRESS", address_);
  }
  return environment;
}

}  // namespace vd::test
