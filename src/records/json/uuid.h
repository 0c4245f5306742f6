#pragma once

#include <string>

namespace vd::records::json {

// A new version 4 UUID from the system's random source, as 36 lower-case characters in groups 8-4-4-4-12.
[[nodiscard]] std::string new_uuid_v4();

}  // namespace vd::records::json
