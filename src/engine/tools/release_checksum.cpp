/*
 * Looks up one file's SHA-256 in the text of a checksum listing. The text is cut at newlines and
 * each line is parsed into a digest and a name; blank lines and lines that do not begin with a
 * digest are dropped. The parsed lines are then searched by base name, and the first match wins.
 * The result is lower case whatever the listing used.
 */
#include "engine/tools/release_checksum.h"

#include <algorithm>
#include <vector>

namespace vd::engine::tools {
namespace {

bool is_sha256_hex(std::string_view text) {
  return text.size() == 64 && std::ranges::all_of(text, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

std::string lower_hex(std::string_view hex) {
  std::string lower(hex);
  std::ranges::transform(lower, lower.begin(), [](char c) { return c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c; });
  return lower;
}

// Both views point into the caller's text, so they last only as long as it does.
struct SumLine {
  std::string_view sum;
  std::string_view name;
};

std::optional<SumLine> parse_line(std::string_view line) {
  constexpr std::string_view kBlanks = " \t\r";
  const auto start = line.find_first_not_of(kBlanks);
  if (start == std::string_view::npos) {
    return std::nullopt;
  }
  line.remove_prefix(start);
  // Without a blank after the sum the search gives npos, which min turns into the line's length.
  const auto end_of_sum = std::min(line.find_first_of(kBlanks), line.size());
  const std::string_view sum = line.substr(0, end_of_sum);
  if (!is_sha256_hex(sum)) {
    return std::nullopt;
  }
  std::string_view name = line.substr(end_of_sum);
  const auto name_start = name.find_first_not_of(kBlanks);
  name = name_start == std::string_view::npos ? std::string_view{} : name.substr(name_start);
  // For an empty name npos + 1 wraps to 0, so the name stays empty.
  name = name.substr(0, name.find_last_not_of(kBlanks) + 1);
  if (name.starts_with('*')) {
    name.remove_prefix(1);
  }
  return SumLine{sum, name};
}

}  // namespace

std::optional<std::string> published_sha256(std::string_view sums_text, std::string_view file_name) {
  std::vector<SumLine> lines;
  while (!sums_text.empty()) {
    const auto end = std::min(sums_text.find('\n'), sums_text.size());
    if (auto parsed = parse_line(sums_text.substr(0, end))) {
      lines.push_back(*parsed);
    }
    // The last line may lack a newline; the cap keeps the removal within the text.
    sums_text.remove_prefix(std::min(end + 1, sums_text.size()));
  }
  for (const SumLine& line : lines) {
    const auto slash = line.name.find_last_of('/');
    const std::string_view base = slash == std::string_view::npos ? line.name : line.name.substr(slash + 1);
    if (base == file_name) {
      return lower_hex(line.sum);
    }
  }
  // Two parsed lines, named or not, rule this fallback out.
  if (lines.size() == 1 && lines.front().name.empty()) {
    return lower_hex(lines.front().sum);
  }
  return std::nullopt;
}

}  // namespace vd::engine::tools
