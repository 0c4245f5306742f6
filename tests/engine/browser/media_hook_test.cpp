#include "engine/browser/media_hook.h"

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace vd::engine::browser {
namespace {

std::string source_script(const char* name) {
  const char* source = std::getenv("VD_SOURCE_DIR");
  EXPECT_NE(source, nullptr);
  return test::read_file(std::filesystem::path(source ? source : ".") / "src" / "engine" / "browser" / name);
}

TEST(MediaHook, TheBinaryCarriesTheScriptFilesAsTheyStand) {
  const std::string hook = source_script("media_hook.js");
  ASSERT_FALSE(hook.empty());
  EXPECT_EQ(probe_hook_script(), hook);
  EXPECT_EQ(probe_rescan_script(), source_script("media_rescan.js"));
  EXPECT_EQ(probe_reinjection_script(), "window.__morlintHooked=false;" + hook);
}

}  // namespace
}  // namespace vd::engine::browser
