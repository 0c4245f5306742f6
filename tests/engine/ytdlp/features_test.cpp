#include "engine/ytdlp/features.h"

#include <chrono>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/fake_tool.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace vd::engine::ytdlp {
namespace {

namespace fs = std::filesystem;

TEST(YtdlpFeatures, AskedOncePerProgramVersion) {
  const test::TempDir dir;
  const fs::path asked = dir / "asked";
  const auto write_ytdlp = [&](std::string_view help) {
    return test::write_script(dir / "bin", "yt-dlp", fmt::format("echo x >> '{}'\n{}", asked.string(), help));
  };
  const fs::path program = write_ytdlp("echo '  --cookies FILE'");
  EXPECT_EQ(ytdlp_features(program), (YtdlpFeatures{}));
  EXPECT_EQ(ytdlp_features(program), (YtdlpFeatures{}));
  EXPECT_EQ(test::read_file(asked), "x\n");

  write_ytdlp("echo '  --js-runtimes R'; echo '  --remote-components C'");
  fs::last_write_time(program, fs::last_write_time(program) + std::chrono::seconds(5));
  EXPECT_EQ(ytdlp_features(program), (YtdlpFeatures{.js_runtimes = true, .remote_components = true}));

  test::ScopedEnv env;
  env.set("PATH", (dir / "bin").string());
  EXPECT_EQ(ytdlp_features("yt-dlp"), (YtdlpFeatures{.js_runtimes = true, .remote_components = true}));
  EXPECT_EQ(test::read_file(asked), "x\nx\n") << "the bare name is the same program";
}

TEST(YtdlpFeatures, ProgramThatCannotAnswerKnowsNothing) {
  const test::TempDir dir;
  EXPECT_EQ(ytdlp_features(dir / "missing"), (YtdlpFeatures{}));
  const fs::path failing = test::write_script(dir.path(), "yt-dlp", "echo '--js-runtimes'; exit 2");
  EXPECT_EQ(ytdlp_features(failing), (YtdlpFeatures{}));
}

}  // namespace
}  // namespace vd::engine::ytdlp
