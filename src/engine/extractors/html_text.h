#pragma once

#include <string>
#include <string_view>

namespace vd::engine::extractors {

// Every occurrence of `from` replaced by `to`, left to right, in one pass.
[[nodiscard]] std::string replace_all(std::string text, std::string_view from, std::string_view to);

// The seven entities pages put around URLs and titles, one pass each in this order: &lt; &gt; &quot; &#34;
// &#39; &apos; &amp;. Because &amp; goes last, "&amp;lt;" becomes "&lt;", not "<".
[[nodiscard]] std::string decode_html_entities(std::string text);

// The escapes scripts put in URLs, one pass each in this order: \u0026 \u002F \u003D \/ &amp;.
[[nodiscard]] std::string unescape_json_escapes(std::string text);

// The text the page patterns search: entities decoded, then \u0026 \u002F \u003D \u003f \u003F and \/ undone.
[[nodiscard]] std::string normalized_page_text(std::string body);

}  // namespace vd::engine::extractors
