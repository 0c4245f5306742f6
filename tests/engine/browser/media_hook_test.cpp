/*
 * Checks that the hook, rescan and reinjection scripts served at run time match their source files
 * byte for byte.
 */
#include "engine/browser/media_hook.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "support/source_files.h"
#include "support/temp_dir.h"

namespace vd::engine::browser {
namespace {

std::string source_script(const char* name) {
  return test::source_text(std::filesystem::path("src/engine/browser") / name);
}

TEST(MediaHook, TheBinaryCarriesTheScriptFilesAsTheyStand) {
  const std::string hook = source_script("media_hook.js");
  ASSERT_FALSE(hook.empty());
  EXPECT_EQ(probe_hook_script(), hook);
  EXPECT_EQ(probe_rescan_script(), source_script("media_rescan.js"));
  // Clearing the flag has to come first in the text, so it runs ahead of the hook body.
  EXPECT_EQ(probe_reinjection_script(), "window.__morlintHooked=false;" + hook);
}

}  // namespace
}  // namespace vd::engine::browser
