#pragma once

#include <string>
#include <string_view>

namespace vd::net {

// The standard reason phrase of an HTTP status code, or "" when the code has none.
[[nodiscard]] std::string_view reason_phrase(long status);

// "404 Not Found"; a code without a standard phrase reads "599 <unknown status code>".
[[nodiscard]] std::string status_text(long status);

}  // namespace vd::net
