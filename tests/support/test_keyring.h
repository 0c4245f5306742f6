#pragma once

#include <string>
#include <string_view>

namespace vd::test {

// A real keyring for the whole test process: a private session bus with gnome-keyring's secret service on it,
// unlocked, and DBUS_SESSION_BUS_ADDRESS pointing at that bus from the first use on (the secret library keeps
// its first bus connection, so the bus cannot change between tests). Items are written and removed with
// secret-tool, the way a user does.
class TestKeyring {
 public:
  // Starts the bus and the keyring on first use; the test fails when either does not come up.
  static TestKeyring& instance();

  // Stores `value` under the application's attributes and `name`.
  void store(std::string_view name, std::string_view value) const;
  void remove(std::string_view name) const;

 private:
  TestKeyring();
};

}  // namespace vd::test
