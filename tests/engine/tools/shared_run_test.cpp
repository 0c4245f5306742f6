#include "engine/tools/shared_run.h"

#include <chrono>
#include <stdexcept>

#include <gtest/gtest.h>

namespace vd::engine::tools {
namespace {

// A run that throws must still hand the turn on: otherwise every later caller waits on it until its own token
// trips, and one without a deadline waits for good.
TEST(SharedRun, AThrowingRunFailsItsCallerAndTheNextCallerRunsAgain) {
  SharedRun shared;
  const auto thrown = shared.run(platform::CancelToken(), [](const platform::CancelToken&) -> SharedRun::Outcome {
    throw std::runtime_error("disk gone");
  });
  ASSERT_FALSE(thrown);
  EXPECT_NE(thrown.error().display().find("disk gone"), std::string::npos) << thrown.error().display();

  const auto bounded = platform::CancelToken().with_deadline(platform::CancelToken::Clock::now() +
                                                             std::chrono::seconds(5));
  const auto next = shared.run(bounded, [](const platform::CancelToken&) -> SharedRun::Outcome {
    return std::filesystem::path("/opt/tool");
  });
  ASSERT_TRUE(next) << next.error().display();
  EXPECT_EQ(*next, "/opt/tool");
}

}  // namespace
}  // namespace vd::engine::tools
