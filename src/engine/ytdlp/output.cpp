/*
 * Reads the text that yt-dlp prints, turning progress lines, marker lines and error output into
 * values. A progress line is tried against the full pattern first and against the percent-only
 * pattern when that does not match. The numbers found are then converted by the strict parsers of
 * decimal.h, so a line can match a pattern and still be rejected. Nothing is remembered between
 * lines; the only shared state is the set of compiled patterns.
 */
#include "engine/ytdlp/output.h"

#include <cmath>
#include <limits>

#include <re2/re2.h>

#include "engine/ytdlp/decimal.h"
#include "platform/white_space.h"

namespace vd::engine::ytdlp {

namespace {

// yt-dlp's own patterns, as written. Their \d and \s mean Unicode digits and white space (RE2's are ASCII), so
// unicode_classes() rewrites them before compiling.
constexpr std::string_view kFullProgress =
    R"(\[download\]\s+([\d.]+)%\s+of\s+~?\s*([\d.]+)\s*(KiB|MiB|GiB|TiB|B)\s+(?:at\s+([\d.]+)\s*(KiB|MiB|GiB|TiB|B)/s\s+)?(?:ETA|in)\s+([\d:]+|Unknown))";
// Catches lines that the full pattern refuses, such as one with "at Unknown B/s", where the speed
// is not a number.
constexpr std::string_view kShortProgress = R"(\[download\]\s+([\d.]+)%)";
constexpr std::string_view kFragment = R"(frag (\d+)/(\d+))";

// The White_Space property as an RE2 class.
constexpr std::string_view kUnicodeSpace =
    R"([\t\n\x{0B}\f\r \x{85}\x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000}])";

// Copies an escape as a pair, so the second character of "\\" or "\[" is never taken for the start
// of another one. The replacement for \s brings its own brackets, so a pattern must not use \s
// inside a character class; \d works in both places.
std::string unicode_classes(std::string_view pattern) {
  std::string out;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '\\' && i + 1 < pattern.size()) {
      const char escaped = pattern[++i];
      if (escaped == 'd') {
        out += R"(\p{Nd})";
      } else if (escaped == 's') {
        out += kUnicodeSpace;
      } else {
        out += '\\';
        out += escaped;
      }
    } else {
      out += pattern[i];
    }
  }
  return out;
}

// Compiled on first use; RE2 objects are safe to share between threads.
struct Patterns {
  RE2 full{unicode_classes(kFullProgress)};
  RE2 short_form{unicode_classes(kShortProgress)};
  RE2 fragment{unicode_classes(kFragment)};
};

const Patterns& patterns() {
  static const Patterns compiled;
  return compiled;
}

// Neither helper copies, so a captured piece is valid only while the line is. That is why
// parse_full puts the speed and the ETA into strings of their own.
re2::StringPiece piece(std::string_view text) { return {text.data(), text.size()}; }
std::string_view view(const re2::StringPiece& text) { return {text.data(), text.size()}; }

// Raises `percent` to the fragment share when that is larger; false when a fragment number is unreadable.
bool apply_fragment_rule(std::string_view line, double& percent) {
  re2::StringPiece done;
  re2::StringPiece total;
  if (!RE2::PartialMatch(piece(line), patterns().fragment, &done, &total)) {
    return true;
  }
  // The pattern accepts digits of any script but parse_decimal only ASCII ones, so a matched
  // number can still fail here.
  const auto n = parse_decimal(view(done));
  const auto m = parse_decimal(view(total));
  if (!n || !m) {
    return false;
  }
  // "frag 5/20" makes 25.0, which replaces a percent of 10.0 but leaves 40.0 alone. A total of 0
  // is skipped to avoid dividing by it.
  if (*m > 0 && *n / *m * 100.0 > percent) {
    percent = *n / *m * 100.0;
  }
  return true;
}

std::optional<YtdlpProgress> parse_full(std::string_view line, bool& matched) {
  re2::StringPiece percent_text, size_text, size_unit, speed_text, speed_unit, eta;
  matched = RE2::PartialMatch(piece(line), patterns().full, &percent_text, &size_text, &size_unit,
                              &speed_text, &speed_unit, &eta);
  if (!matched) {
    return std::nullopt;
  }
  const auto percent = parse_decimal(view(percent_text));
  const auto size = parse_decimal(view(size_text));
  if (!percent || !size) {
    return std::nullopt;
  }
  YtdlpProgress progress;
  progress.percent = *percent;
  progress.total_bytes = size_to_bytes(*size, view(size_unit));
  // A group that took no part in the match has no data at all (an empty match still points into the line).
  if (speed_text.data() != nullptr && speed_unit.data() != nullptr) {
    progress.speed = std::string(view(speed_text)) + " " + std::string(view(speed_unit)) + "/s";
  }
  progress.eta = std::string(view(eta));
  if (!apply_fragment_rule(line, progress.percent)) {
    return std::nullopt;
  }
  return progress;
}

}  // namespace

std::optional<YtdlpProgress> parse_progress_line(std::string_view line) {
  if (line.find("[download]") == std::string_view::npos) {
    return std::nullopt;
  }
  bool matched = false;
  auto full = parse_full(line, matched);
  // A full line that failed to convert ends here with nothing, and is not retried as a
  // percent-only line.
  if (matched) {
    return full;
  }
  re2::StringPiece percent_text;
  if (!RE2::PartialMatch(piece(line), patterns().short_form, &percent_text)) {
    return std::nullopt;
  }
  const auto percent = parse_decimal(view(percent_text));
  if (!percent) {
    return std::nullopt;
  }
  YtdlpProgress progress;
  progress.percent = *percent;
  return progress;
}

// After the marker, "1920x1080" gives {1920, 1080}, with blanks allowed around either number. The
// split is at the first "x", so "1920x1080x2" fails because "1080x2" is not a number. A zero side
// counts as no size.
std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_media_marker(std::string_view line) {
  const auto text = platform::trim_white_space(line);
  if (!text.starts_with(kMediaMarker)) {
    return std::nullopt;
  }
  const auto rest = text.substr(kMediaMarker.size());
  const auto x = rest.find('x');
  if (x == std::string_view::npos) {
    return std::nullopt;
  }
  const auto width = parse_u32(platform::trim_white_space(rest.substr(0, x)));
  const auto height = parse_u32(platform::trim_white_space(rest.substr(x + 1)));
  if (!width || !height || *width == 0 || *height == 0) {
    return std::nullopt;
  }
  return std::pair{*width, *height};
}

std::optional<std::string> parse_file_marker(std::string_view line) {
  // Only one line-ending "\r" is dropped; the line is not trimmed as a media marker is, so the
  // marker must be its very first text.
  if (line.ends_with('\r')) {
    line.remove_suffix(1);
  }
  if (!line.starts_with(kFileMarker) || line.size() == kFileMarker.size()) {
    return std::nullopt;
  }
  return std::string(line.substr(kFileMarker.size()));  // blanks may end a file name
}

// Units are matched exactly, and an unknown one gives 0. A fraction of a byte is cut off: 1.3 KiB
// is 1331.2 and becomes 1331.
std::uint64_t size_to_bytes(double number, std::string_view unit) {
  double factor = 0;
  if (unit == "B") factor = 1;
  else if (unit == "KiB") factor = 1024.0;
  else if (unit == "MiB") factor = 1024.0 * 1024.0;
  else if (unit == "GiB") factor = 1024.0 * 1024.0 * 1024.0;
  else if (unit == "TiB") factor = 1024.0 * 1024.0 * 1024.0 * 1024.0;
  else return 0;
  const double bytes = number * factor;
  // Together with the upper limit below, this keeps the final cast in range; converting a NaN, a
  // negative or a too large double to an unsigned integer is undefined.
  if (std::isnan(bytes) || bytes <= 0) {
    return 0;
  }
  // 2^64 is the first double that no longer fits.
  if (bytes >= 18446744073709551616.0) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return static_cast<std::uint64_t>(bytes);
}

// Returns the first line that contains "ERROR:" anywhere, trimmed. When there is none the whole
// output comes back unchanged, so a caller still has yt-dlp's text to show.
std::string ytdlp_error_line(std::string_view output) {
  std::size_t start = 0;
  while (start < output.size()) {
    // The last line may lack a newline; find then returns npos, which is capped to the size, and
    // the next start lies past the end and stops the loop.
    const auto end = std::min(output.find('\n', start), output.size());
    auto line = output.substr(start, end - start);
    if (line.ends_with('\r')) {
      line.remove_suffix(1);
    }
    const auto trimmed = platform::trim_white_space(line);
    if (trimmed.find("ERROR:") != std::string_view::npos) {
      return std::string(trimmed);
    }
    start = end + 1;
  }
  return std::string(output);
}

}  // namespace vd::engine::ytdlp
