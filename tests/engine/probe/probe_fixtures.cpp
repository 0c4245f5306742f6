#include "probe_fixtures.h"

#include "support/source_files.h"
#include "support/temp_dir.h"

namespace vd::engine::probe {

std::filesystem::path probe_fixture_path(std::string_view name) {
  return test::source_file(std::filesystem::path("tests/engine/probe/fixtures") / name);
}

std::string probe_fixture(std::string_view name) { return test::read_file(probe_fixture_path(name)); }

}  // namespace vd::engine::probe
