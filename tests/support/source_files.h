#pragma once

#include <filesystem>
#include <string>

namespace vd::test {

// The repository's top folder: $VD_SOURCE_DIR when set, else the folder this build was configured from, so a
// test binary finds its fixtures when run by hand as well as under CTest.
[[nodiscard]] std::filesystem::path source_dir();

// A file of the repository by its path from the top. A file that is not there fails the test with
// "fixture missing: <path>" rather than letting it compare against an empty text.
[[nodiscard]] std::filesystem::path source_file(const std::filesystem::path& relative);

// The bytes of that file; empty after the failure above.
[[nodiscard]] std::string source_text(const std::filesystem::path& relative);

}  // namespace vd::test
