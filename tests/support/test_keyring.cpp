/*
 * Brings up a private session bus and a keyring daemon once per process, then stores and clears
 * items by running secret-tool against them. The processes live in one static object that the
 * constructor fills and secret_tool() reads, so the bus must be in place before any command runs.
 */
#include "support/test_keyring.h"

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/cancel_token.h"
#include "platform/process.h"
#include "support/private_bus.h"
#include "support/temp_dir.h"

namespace vd::test {

namespace {

using namespace std::chrono_literals;

// The keyring's folder, its bus and the daemon, for as long as the process runs.
struct KeyringProcesses {
  // Members are destroyed in reverse order, so the folder outlives the bus and the daemon that
  // were started after it.
  TempDir home;
  std::optional<PrivateBus> bus;
  std::optional<platform::Child> keyring;
};

KeyringProcesses& processes() {
  static KeyringProcesses running;
  return running;
}

// Runs secret-tool with `args`, `input` on its standard input; true when it succeeds within ten seconds.
bool secret_tool(const std::vector<std::string>& args, std::string_view input) {
  // The word after the script becomes $0 and the rest become "$@", so neither the input nor the
  // arguments are parsed as shell code. printf %s adds no newline, so the stored secret is exactly
  // `input`.
  std::vector<std::string> shell_args{"-c", "printf %s \"$0\" | exec secret-tool \"$@\"", std::string(input)};
  shell_args.insert(shell_args.end(), args.begin(), args.end());
  platform::Command command{.program = "sh", .args = std::move(shell_args), .environment = processes().bus->environment()};
  const auto limit = platform::CancelToken().with_deadline(platform::CancelToken::Clock::now() + 10s);
  const auto run = platform::run_and_capture(command, limit);
  // A run cut off by the deadline counts as a failure.
  return run && !limit.is_cancelled() && run->status.success();
}

// Names and values alternate, as secret-tool expects. store() and remove() share this list, so a
// clear matches what was stored.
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
  running.bus.emplace(running.home.path());
  if (running.bus->address().empty()) {
    return;
  }
  ::setenv("DBUS_SESSION_BUS_ADDRESS", running.bus->address().c_str(), 1);

  // The login keyring is created and unlocked with the password given on standard input.
  auto keyring = platform::Child::spawn(
      {.program = "sh",
       .args = {"-c", "printf keyring-test | exec gnome-keyring-daemon --foreground --unlock --components=secrets"},
       .environment = running.bus->environment(),
       .stdout_mode = platform::Output::Discard,
       .stderr_mode = platform::Output::Discard});
  EXPECT_TRUE(keyring) << keyring.error().message();
  // EXPECT_TRUE does not return, so the missing child must be caught here before it is
  // dereferenced.
  if (!keyring) return;
  running.keyring = std::move(*keyring);
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  // A started daemon may not answer yet, so a probe item is stored until that works. Its
  // attributes differ from item_attributes(), which keeps it apart from the tests' items. One
  // attempt may take ten seconds, so the whole wait can run past the twenty.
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
  // The subcommand and its label must come before the attributes.
  args.insert(args.begin(), {"store", "--label=RizuviDodizEdivededir sync token"});
  EXPECT_TRUE(secret_tool(args, value)) << "secret-tool store " << name;
}

void TestKeyring::remove(std::string_view name) const {
  auto args = item_attributes(name);
  args.insert(args.begin(), "clear");
  EXPECT_TRUE(secret_tool(args, "")) << "secret-tool clear " << name;
}

}  // namespace vd::test
