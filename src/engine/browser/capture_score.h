#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "records/capture.h"

namespace vd::engine::browser {

// Which reported URLs are media captures and how good a captured media URL is. One definition shared by the
// Browser Probe, the task runner and the page analyser. All pure.

// Trimmed, cut before '#', trailing '/' removed, lower-cased.
[[nodiscard]] std::string normalize_page_url(std::string_view url);
// The part before the first '?', and of that the part before the first '#'.
[[nodiscard]] std::string_view url_before_query(std::string_view url);
[[nodiscard]] bool is_media_capture_url(std::string_view url);
[[nodiscard]] bool media_url_differs_from_page(std::string_view media_url, std::string_view page_url);
// 0 master / progressive file, 1 HLS, 2 DASH, 3 anything else; lower is better.
[[nodiscard]] unsigned capture_type_rank(std::string_view url);
[[nodiscard]] std::string_view leading_digits(std::string_view text);
[[nodiscard]] std::int64_t score_capture_url(std::string_view media_url, std::optional<std::string_view> page_url);
// Earlier (better) entries first; equal only for identical media URLs.
[[nodiscard]] std::weak_ordering compare_capture_priority(const records::CapturedMedia& a,
                                                          const records::CapturedMedia& b);
void sort_captures_by_priority(std::vector<records::CapturedMedia>& captures);
[[nodiscard]] std::optional<std::string> pick_best_media_url(std::span<const std::string> urls,
                                                             std::optional<std::string_view> page_url);

}  // namespace vd::engine::browser
