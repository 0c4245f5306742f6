#pragma once

#include <string>
#include <string_view>

namespace vd::shell {

// The addresses the opener hands on: http, https, mailto and tel.
[[nodiscard]] bool opener_accepts(std::string_view url);

// Opens `url` with the desktop's default handler. Returns the failure text, empty on success.
[[nodiscard]] std::string open_externally(const std::string& url);

}  // namespace vd::shell
