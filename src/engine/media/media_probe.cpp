/*
 * Asks ffprobe about a media file and reduces its JSON report to a few optional fields.
 * probe_media runs the tool under a time limit and hands its output to parse_ffprobe_report, which
 * fills one MediaProbe from the streams and then from the format section. A missing or oddly typed
 * value leaves its field empty; errors are kept for a tool that cannot start, a failed exit and
 * broken JSON.
 */
#include "engine/media/media_probe.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "engine/tools/locate.h"
#include "platform/process.h"
#include "platform/unicode.h"

namespace vd::engine::media {

namespace {

using Json = nlohmann::json;

constexpr auto kProbeTimeLimit = std::chrono::seconds(30);

std::optional<std::string> text_field(const Json& object, std::string_view key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) {
    return std::nullopt;
  }
  return found->get<std::string>();
}

// A non-negative JSON integer, truncated to its low 32 bits.
std::optional<std::uint32_t> dimension(const Json& stream, std::string_view key) {
  const auto found = stream.find(key);
  if (found == stream.end() || !found->is_number_integer()) {
    return std::nullopt;
  }
  // The parser stores non-negative integers as unsigned, so the signed branch below mainly serves
  // negative numbers, which give no value.
  if (found->is_number_unsigned()) {
    return static_cast<std::uint32_t>(found->get<std::uint64_t>());
  }
  const auto value = found->get<std::int64_t>();
  return value < 0 ? std::nullopt : std::optional(static_cast<std::uint32_t>(value));
}

// The whole text must be a number, and its fraction is dropped: "212.9" gives 212, "0.4" and "-3"
// give 0, while "N/A" and "12s" give nothing.
std::optional<std::uint64_t> whole_seconds(const std::string& text) {
  double seconds = 0;
  const auto* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, seconds);
  if (text.empty() || error != std::errc() || stop != end) {
    return std::nullopt;
  }
  // NaN needs its own test because every comparison with it is false. It and the negatives must go
  // before the cast below, which is undefined for values the integer type cannot hold.
  if (std::isnan(seconds) || seconds <= 0) {
    return 0;
  }
  // As a double the maximum rounds up to 2^64, which no longer fits, hence ">=" and not ">". The
  // text "inf" ends here too.
  if (seconds >= static_cast<double>(std::numeric_limits<std::uint64_t>::max())) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return static_cast<std::uint64_t>(seconds);
}

// An optional "+" and one or more decimal digits that fit in 64 bits.
std::optional<std::uint64_t> byte_count(std::string_view text) {
  // from_chars takes no leading plus, so one is removed first: "+42" gives 42, while "++42" and
  // "-1" give nothing.
  if (text.starts_with('+')) {
    text.remove_prefix(1);
  }
  std::uint64_t value = 0;
  const auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || stop != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

void read_streams(const Json& report, MediaProbe& probe) {
  const auto streams = report.find("streams");
  if (streams == report.end() || !streams->is_array()) {
    return;
  }
  for (const auto& stream : *streams) {
    if (!stream.is_object()) {
      continue;
    }
    const auto type = text_field(stream, "codec_type");
    // An absent type equals neither name, so such a stream is passed over, as are subtitle
    // streams.
    if (type == "video") {
      probe.video_codec = text_field(stream, "codec_name");
      probe.width = dimension(stream, "width");
      probe.height = dimension(stream, "height");
    } else if (type == "audio") {
      probe.audio_codec = text_field(stream, "codec_name");
    }
  }
}

void read_format(const Json& report, MediaProbe& probe) {
  const auto format = report.find("format");
  if (format == report.end() || !format->is_object()) {
    return;
  }
  // ffprobe writes duration and size as JSON strings, so text_field is the right reader; a bare
  // number here would count as absent.
  if (const auto duration = text_field(*format, "duration")) {
    probe.duration = whole_seconds(*duration);
  }
  if (const auto size = text_field(*format, "size")) {
    probe.size = byte_count(*size);
  }
}

}  // namespace

std::expected<MediaProbe, std::string> parse_ffprobe_report(std::string_view report) {
  Json parsed;
  try {
    parsed = Json::parse(report);
  } catch (const Json::exception& error) {  // a syntax error, or a number beyond the range of a double
    return std::unexpected(fmt::format("Failed to parse ffprobe JSON: {}", error.what()));
  }
  MediaProbe probe;
  // Valid JSON that is not an object, such as "[]", gives an empty probe and no error.
  if (parsed.is_object()) {
    read_streams(parsed, probe);
    read_format(parsed, probe);
  }
  return probe;
}

std::expected<MediaProbe, std::string> probe_media(const std::filesystem::path& file,
                                                   const platform::CancelToken& cancel) {
  platform::Command command;
  command.program = tools::ffprobe_path().string();
  command.args = {"-v", "quiet", "-print_format", "json", "-show_format", "-show_streams", file.string()};
  // The caller's token still counts; the deadline adds a second reason to stop.
  const auto limit = cancel.with_deadline(platform::CancelToken::Clock::now() + kProbeTimeLimit);
  auto captured = platform::run_and_capture(command, limit);
  if (!captured) {
    return std::unexpected(fmt::format("Failed to run ffprobe: {}", captured.error().message()));
  }
  if (!captured->status.success()) {
    return std::unexpected(fmt::format("ffprobe failed: {}", platform::to_valid_utf8(captured->err)));
  }
  // The JSON parser rejects ill-formed UTF-8, which file names or tags in the report can contain,
  // so the bytes are repaired before parsing.
  return parse_ffprobe_report(platform::to_valid_utf8(captured->out));
}

}  // namespace vd::engine::media
