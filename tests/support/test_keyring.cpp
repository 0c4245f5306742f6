#include "support/test_keyring.h"

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/cancel_token.h"
#include "platform/process.h"
#include "support/temp_dir.h"

namespace vd::test {

namespace {

using namespace std::chrono_literals;

// The bus, the keyring daemon and their folder, for as long as the process runs.
struct KeyringProcesses {
  TempDir home;
  std::optional<platform::Child> bus;
  std::optional<platform::Child> keyring;
};

KeyringProcesses& processes() {
  static KeyringProcesses running;
  return running;
}

platform::Environment keyring_environment() {
  auto environment = platform::Environment::current();
  const auto& home = processes().home;
  environment.set("HOME", home.path().string());
  environment.set("XDG_DATA_HOME", (home / "data").string());
  environment.set("XDG_RUNTIME_DIR", home.path().string());
  environment.unset("DISPLAY");
  return environment;
}

// Runs secret-tool with `args`, `input` on its standard input; true when it succeeds.
bool secret_tool(const std::vector<std::string>& args, std::string_view input) {
  std::vector<std::string> shell_args{"-c", "printf %s \"$0\" | exec secret-tool \"$@\"", std::string(input)};
  shell_args.insert(shell_args.end(), args.begin(), args.end());
  platform::Command command{.program = "sh", .args = std::move(shell_args), .environment = keyring_environment()};
  const auto run = platform::run_and_capture(command);
  return run && run->status.success();
}

std::vector<std::string> item_attributes(std::string_view name) {
  return {"application", "RizuviDodizEdivededir", "name", std::string(name)};
}

}  // namespace

TestKeyring& TestKeyring::instance() {
  static TestKeyring keyring;
  return keyring;
}

TestKeyring::TestKeyring() {
  auto& running = processes();
  // A keyring the bus starts on demand, when a lookup comes before the one below has taken its name, gets the
  // bus's environment: the same private home, not the user's keyrings or the desktop of the test process.
  auto bus = platform::Child::spawn({.program = "dbus-daemon",
                                     .args = {"--session", "--nofork", "--print-address=1"},
                                     .environment = keyring_environment(),
                                     .stderr_mode = platform::Output::Discard});
  EXPECT_TRUE(bus) << bus.error().message();
  if (!bus) return;
  running.bus = std::move(*bus);
  auto out = running.bus->take_stdout();
  std::string address;
  const auto guard = platform::CancelToken().with_deadline(platform::CancelToken::Clock::now() + 20s);
  EXPECT_EQ(out->read_line(address, guard), platform::ReadStatus::Line);
  while (!address.empty() && (address.back() == '\n' || address.back() == '\r')) address.pop_back();
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);

  // The login keyring is created and unlocked with the password given on standard input.
  auto keyring = platform::Child::spawn(
      {.program = "sh",
       .args = {"-c", "printf keyring-test | exec gnome-keyring-daemon --foreground --unlock --components=secrets"},
       .environment = keyring_environment(),
       .stdout_mode = platform::Output::Discard,
       .stderr_mode = platform::Output::Discard});
  EXPECT_TRUE(keyring) << keyring.error().message();
  if (!keyring) return;
  running.keyring = std::move(*keyring);
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  while (!secret_tool({"store", "--label=keyring check", "application", "keyring-check"}, "ready")) {
    if (std::chrono::steady_clock::now() > give_up) {
      ADD_FAILURE() << "the keyring did not come up";
      return;
    }
    std::this_thread::sleep_for(50ms);
  }
}

void TestKeyring::store(std::string_view name, std::string_view value) const {
  auto args = item_attributes(name);
  args.insert(args.begin(), {"store", "--label=RizuviDodizEdivededir sync token"});
  EXPECT_TRUE(secret_tool(args, value)) << "secret-tool store " << name;
}

void TestKeyring::remove(std::string_view name) const {
  auto args = item_attributes(name);
  args.insert(args.begin(), "clear");
  EXPECT_TRUE(secret_tool(args, "")) << "secret-tool clear " << name;
}

}  // namespace vd::test
