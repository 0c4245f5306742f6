#include "probe_fixtures.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace vd::engine::probe {

std::filesystem::path probe_fixture_path(std::string_view name) {
  const char* source = std::getenv("VD_SOURCE_DIR");
  return std::filesystem::path(source != nullptr ? source : ".") / "tests" / "engine" / "probe" / "fixtures" / name;
}

std::string probe_fixture(std::string_view name) {
  std::string text = test::read_file(probe_fixture_path(name));
  EXPECT_FALSE(text.empty()) << "missing fixture " << name;
  return text;
}

}  // namespace vd::engine::probe
