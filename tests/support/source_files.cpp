/*
 * Locates and reads repository files that tests use as fixtures.
 */
#include "support/source_files.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace vd::test {

std::filesystem::path source_dir() {
  const char* overridden = std::getenv("VD_SOURCE_DIR");
  // An empty variable counts as unset.
  return overridden != nullptr && *overridden != '\0' ? overridden : VD_CONFIGURED_SOURCE_DIR;
}

std::filesystem::path source_file(const std::filesystem::path& relative) {
  auto path = source_dir() / relative;
  std::error_code error;
  // The error_code overload reports a file system error as a missing fixture instead of throwing.
  // The failure is not fatal, so the path is still returned.
  if (!std::filesystem::is_regular_file(path, error)) {
    ADD_FAILURE() << "fixture missing: " << path.string();
  }
  return path;
}

std::string source_text(const std::filesystem::path& relative) { return read_file(source_file(relative)); }

}  // namespace vd::test
