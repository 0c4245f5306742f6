#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vd::engine::intelligence {

// The page's <title>, else its og:title, trimmed; none when neither gives a non-blank text. The markup is
// matched as written (case-sensitive, entities left encoded).
[[nodiscard]] std::optional<std::string> page_title(std::string_view html);

// The page's og:image content as written (not resolved against the page URL); none when it has none.
[[nodiscard]] std::optional<std::string> page_thumbnail(std::string_view html);

}  // namespace vd::engine::intelligence
