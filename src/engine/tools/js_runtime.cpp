/*
 * Finds or installs the Deno that yt-dlp uses for YouTube's JavaScript challenges and turns it
 * into a runtime argument. youtube_js_runtime asks ensure_deno, which tries the tools folder, then
 * the search path, and installs only when neither has one. The installation clears a broken
 * folder, downloads an archive checked against its published sum, unpacks it and validates the
 * result before handing out its path.
 */
#include "engine/tools/js_runtime.h"

#include <fmt/format.h>

#include "app/logging.h"
#include "engine/tools/locate.h"
#include "engine/tools/provision.h"
#include "engine/tools/shared_run.h"
#include "platform/archive.h"
#include "platform/unicode.h"

namespace vd::engine::tools {
namespace {

namespace fs = std::filesystem;
using app::AppError;

constexpr auto kTarget = log::targets::kTools;

app::Result<fs::path> install_deno(const platform::CancelToken& token) {
  const fs::path folder = tools_dir() / "deno";
  std::error_code error;
  // A folder without a valid executable in it is removed whole, so unpacking starts from nothing;
  // this also clears a plain file named deno, which would make create_directories fail.
  if (fs::exists(folder, error) && !is_valid_deno_executable(folder / "deno")) {
    fs::remove_all(folder, error);
  }
  if (fs::create_directories(folder, error); error) {
    return app::fail(AppError::io(error));
  }
  const fs::path archive = tools_dir() / "_download" / "deno.zip";
  fs::remove(archive, error);

  const ToolSources& sources = tool_sources();
  const PublishedChecksum checksum{.sums_url = sources.deno_sums_url,
                                   .file_name = fs::path(sources.deno_url).filename().string()};
  if (auto downloaded =
          download_tool_file({.url = sources.deno_url, .target = archive, .checksum = checksum}, token);
      !downloaded) {
    return app::fail(downloaded.error());
  }
  if (auto extracted = platform::extract_archive(archive, folder); !extracted) {
    return app::fail(AppError::other(fmt::format("Failed to extract Deno: {}", extracted.error())));
  }
  const fs::path deno = deno_path();
  if (!is_valid_deno_executable(deno)) {
    return app::fail(
        AppError::other(fmt::format("Deno extracted but binary missing/invalid under {}", folder.string())));
  }
  log::info(kTarget, "Deno ready at {}", deno.string());
  // Removed only after success; an archive left by a failed extraction goes at the start of the
  // next installation.
  fs::remove(archive, error);
  return deno;
}

}  // namespace

app::Result<fs::path> ensure_deno(const platform::CancelToken& token) {
  static SharedRun installing;
  return installing.run(token, [](const platform::CancelToken& own_token) -> app::Result<fs::path> {
    // deno_path gives a place even when nothing is there, so validity is checked before it is
    // returned.
    if (fs::path deno = deno_path(); is_valid_deno_executable(deno)) {
      return deno;
    }
    if (tool_responds("deno", own_token)) {
      return fs::path("deno");
    }
    return install_deno(own_token);
  });
}

std::optional<std::string> youtube_js_runtime(const platform::CancelToken& token) {
  const auto deno = ensure_deno(token);
  if (!deno) {
    log::warn(kTarget, "Deno unavailable ({}); trying node for YouTube JS challenges", deno.error().display());
    if (tool_responds("node", token)) {
      return "node";
    }
    return std::nullopt;
  }
  std::error_code error;
  // The bare name stands for a search-path match, so it need not be a file in the working folder.
  if (!fs::is_regular_file(*deno, error) && *deno != fs::path("deno")) {
    log::warn(kTarget, "Deno path is not a file ({}), refusing to pass to yt-dlp", deno->string());
    return std::nullopt;
  }
  const std::string text = platform::to_valid_utf8(deno->string());
  log::info(kTarget, "YouTube JS runtime: deno:{}", text);
  return "deno:" + text;
}

}  // namespace vd::engine::tools
