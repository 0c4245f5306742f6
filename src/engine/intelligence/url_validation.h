#pragma once

#include <string>
#include <string_view>

#include "app/error.h"

namespace vd::engine::intelligence {

// Repairs the usual ways of writing an address without its scheme ("example.com/v", "//cdn/x", "localhost/a");
// anything else comes back trimmed and otherwise as typed. Never fails.
[[nodiscard]] std::string normalize_url(std::string_view input);

// The normalized address when it is an http:// or https:// one (scheme in lower case); InvalidUrl otherwise.
// An address of no known site is accepted with a Warn line.
[[nodiscard]] app::Result<std::string> validate_url(std::string_view input);

}  // namespace vd::engine::intelligence
