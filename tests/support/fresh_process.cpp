/*
 * Reruns the current test in a new process of the same binary, which an environment variable marks
 * as the child. The parent waits for it and turns a failed start or run into a failure of its own
 * test.
 */
#include "support/fresh_process.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/cancel_token.h"
#include "platform/process.h"

namespace vd::test {

namespace {

constexpr const char* kMarker = "VD_FRESH_PROCESS_TEST";
constexpr std::chrono::minutes kRunLimit{2};

}  // namespace

bool in_fresh_process() {
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string name = std::string(test->test_suite_name()) + "." + test->name();
  // Compares the full test name, so a marker inherited for another test does not count.
  if (const char* marked = std::getenv(kMarker); marked != nullptr && name == marked) {
    return true;
  }
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    ADD_FAILURE() << "cannot find this test binary: " << error.message();
    return false;
  }
  auto environment = platform::Environment::current();
  environment.set(kMarker, name);
  // Bounds the wait, so a hung child cannot hold the parent beyond two minutes.
  const auto guard = platform::CancelToken().with_deadline(platform::CancelToken::Clock::now() + kRunLimit);
  const auto run = platform::run_and_capture(
      {.program = self.string(), .args = {"--gtest_filter=" + name}, .environment = std::move(environment)}, guard);
  // Exit code 0 is not enough: a filter that matches nothing, or a skipped test, also exits 0. The
  // "OK" line proves that this test ran and passed.
  if (!run) {
    ADD_FAILURE() << "cannot start " << self << ": " << run.error().message();
  } else if (!run->status.success() || run->out.find("[       OK ] " + name + " (") == std::string::npos) {
    ADD_FAILURE() << name << " did not pass in its own process:\n" << run->out << run->err;
  }
  return false;
}

}  // namespace vd::test
