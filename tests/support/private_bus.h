#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/process.h"

namespace vd::test {

// A session bus of the test's own, for as long as the value lives. It starts no service on demand, so a keyring
// is on it only when a test puts one there; its processes get `home` as their home and no display.
class PrivateBus {
 public:
  explicit PrivateBus(const std::filesystem::path& home);

  // The bus's address; empty (and the test failed) when the bus did not come up.
  [[nodiscard]] const std::string& address() const { return address_; }

  // The environment of processes that belong on this bus: the home, its data and runtime folders, no display.
  [[nodiscard]] platform::Environment environment() const;

 private:
  std::filesystem::path home_;
  std::optional<platform::Child> daemon_;
  std::string address_;
};

}  // namespace vd::test
