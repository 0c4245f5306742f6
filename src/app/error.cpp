/*
 * Turns an AppError into its sentence, its debug form and its JSON string. The sentence for the
 * user starts from display(), which puts a prefix on some kinds, and is then worded by one of two
 * helpers chosen by the error's source; the JSON form quotes that result. debug() works apart from
 * these, from the errno or the raw payload.
 */
#include "app/error.h"

#include <array>
#include <cstring>
#include <string_view>

#include <fmt/format.h>

#include "app/user_message.h"
#include "records/json/writer.h"

namespace vd::app {

namespace {

// Indexed by the number of an ErrorKind, so the order here must follow the enum's.
constexpr std::array<std::string_view, 9> kVariantNames = {
    "YtDlp", "Ffmpeg", "TaskNotFound", "InvalidUrl", "UnsupportedPlatform", "Io", "Json", "Http", "Other"};

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(c));
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

}  // namespace

AppError AppError::io(std::error_code code) {
  return {ErrorKind::Io, fmt::format("{} (os error {})", code.message(), code.value()), code.value()};
}

AppError AppError::io_errno(int errno_value) { return io(std::error_code(errno_value, std::generic_category())); }

std::string AppError::display() const {
  switch (kind_) {
    case ErrorKind::YtDlp:
    case ErrorKind::Ffmpeg:
    case ErrorKind::Other: return payload_;
    case ErrorKind::TaskNotFound: return "Task not found: " + payload_;
    case ErrorKind::InvalidUrl: return "Invalid URL: " + payload_;
    case ErrorKind::UnsupportedPlatform: return "Unsupported platform: " + payload_;
    case ErrorKind::Io: return "IO error: " + payload_;
    case ErrorKind::Json: return "JSON error: " + payload_;
    case ErrorKind::Http: return "HTTP error: " + payload_;
  }
  return payload_;
}

std::string AppError::debug() const {
  const auto name = kVariantNames[static_cast<std::size_t>(kind_)];
  // A zero code marks an Io error made from text alone, which goes on to the quoted payload.
  // Otherwise the message is looked up again, because the payload already ends in "(os error N)".
  if (kind_ == ErrorKind::Io && os_code_ != 0) {
    return fmt::format("{}(Os {{ code: {}, message: {} }})", name, os_code_,
                       debug_quoted(std::error_code(os_code_, std::generic_category()).message()));
  }
  return fmt::format("{}({})", name, debug_quoted(payload_));
}

std::string user_message(const AppError& error, ErrorSource source) {
  return source == ErrorSource::SiteOrTool ? friendly_error_message(error.display())
                                           : plain_error_message(error.display());
}

std::string serialize_error(const AppError& error, ErrorSource source) {
  return records::json::quoted(user_message(error, source));
}

}  // namespace vd::app
