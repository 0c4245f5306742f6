#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vd::engine::probe {

// A recorded yt-dlp answer from tests/engine/probe/fixtures.
std::filesystem::path probe_fixture_path(std::string_view name);
std::string probe_fixture(std::string_view name);

}  // namespace vd::engine::probe
