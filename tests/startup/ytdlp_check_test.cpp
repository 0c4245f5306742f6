#include <gtest/gtest.h>

#include "platform/runtime.h"
#include "startup/ytdlp_check.h"

namespace vd::startup {
namespace {

// A check the runtime refused still ends, so the windows' held calls are released and the application does not
// wait for good.
TEST(YtdlpCheck, AJobTheRuntimeRefusedEndsTheCheck) {
  platform::Runtime runtime;
  runtime.shutdown();
  YtdlpCheck check(runtime);
  int done = 0;
  check.when_done([&done] { ++done; });
  EXPECT_EQ(done, 1);
}

}  // namespace
}  // namespace vd::startup
