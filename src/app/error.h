#pragma once

#include <expected>
#include <string>
#include <system_error>

namespace vd::app {

// The variants in their fixed order; the position is the variant number.
enum class ErrorKind { YtDlp, Ffmpeg, TaskNotFound, InvalidUrl, UnsupportedPlatform, Io, Json, Http, Other };

// The error of every fallible operation. It owns its payload text; for Io it also keeps the errno value.
class AppError {
 public:
  static AppError yt_dlp(std::string text) { return {ErrorKind::YtDlp, std::move(text)}; }
  static AppError ffmpeg(std::string text) { return {ErrorKind::Ffmpeg, std::move(text)}; }
  static AppError task_not_found(std::string id) { return {ErrorKind::TaskNotFound, std::move(id)}; }
  static AppError invalid_url(std::string reason) { return {ErrorKind::InvalidUrl, std::move(reason)}; }
  static AppError unsupported_platform(std::string text) { return {ErrorKind::UnsupportedPlatform, std::move(text)}; }
  static AppError io(std::error_code code);
  static AppError io_errno(int errno_value);
  // An I/O failure with its own description (for failures that carry no errno, such as a short write).
  static AppError io_text(std::string description) { return {ErrorKind::Io, std::move(description)}; }
  static AppError json(std::string reader_message) { return {ErrorKind::Json, std::move(reader_message)}; }
  static AppError http(std::string client_message) { return {ErrorKind::Http, std::move(client_message)}; }
  static AppError other(std::string text) { return {ErrorKind::Other, std::move(text)}; }

  [[nodiscard]] ErrorKind kind() const { return kind_; }
  // The variant's own text: the message for text variants, the wrapped error's description for Io/Json/Http.
  [[nodiscard]] const std::string& payload() const { return payload_; }
  [[nodiscard]] int os_code() const { return os_code_; }

  // "Task not found: {}", "IO error: {}", ... or the text itself for YtDlp, Ffmpeg and Other.
  [[nodiscard]] std::string display() const;
  // The variant name with its payload's debug form, e.g. Other("Download cancelled").
  [[nodiscard]] std::string debug() const;

  bool operator==(const AppError&) const = default;

 private:
  AppError(ErrorKind kind, std::string payload, int os_code = 0)
      : kind_(kind), payload_(std::move(payload)), os_code_(os_code) {}

  ErrorKind kind_;
  std::string payload_;
  int os_code_;
};

template <class T>
using Result = std::expected<T, AppError>;
using Status = Result<void>;

inline std::unexpected<AppError> fail(AppError error) { return std::unexpected(std::move(error)); }

// "Download cancelled": what every part of a download returns once it sees the cancel flag.
[[nodiscard]] inline AppError cancelled_error() { return AppError::other("Download cancelled"); }

// Where an error's text comes from. Texts of a video site or a tool (yt-dlp, ffmpeg, ffprobe, the downloaders,
// the analyser and its fetches) get the advice sentences; the application's own operations (tasks, files and
// folders, bundles, sync, updates, windows) keep their own text, so the user sees the true reason.
enum class ErrorSource { SiteOrTool, Application };

// The one sentence the user sees for an error.
[[nodiscard]] std::string user_message(const AppError& error, ErrorSource source);

// The error's JSON form: a JSON string holding its user message, nothing else.
[[nodiscard]] std::string serialize_error(const AppError& error, ErrorSource source);

}  // namespace vd::app
