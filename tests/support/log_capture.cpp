/*
 * Reads back what the logger wrote to one file per process. A capture notes the file's size when
 * it is made and later reads from that offset, so captures share the file without seeing older
 * lines. Filtering by target works on the lines already stripped of their stamp.
 */
#include "support/log_capture.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <unistd.h>

#include "app/logging.h"

namespace vd::test {

namespace {

std::filesystem::path log_file_name() {
  return std::filesystem::temp_directory_path() / ("vd-test-log-" + std::to_string(::getpid()) + ".log");
}

void remove_log_file() {
  std::error_code ignored;
  std::filesystem::remove(log_file_name(), ignored);
}

const std::filesystem::path& process_log_file() {
  // Runs once, at the first capture; if it throws, the static stays unset and the next call tries
  // again.
  static const std::filesystem::path path = [] {
    // A file left by an earlier process with the same id would otherwise still be there when the
    // logger opens it.
    remove_log_file();
    if (!log::install_file_logger(log_file_name())) {
      throw std::runtime_error("cannot open the test log file");
    }
    std::atexit(remove_log_file);
    return log_file_name();
  }();
  return path;
}

}  // namespace

LogCapture::LogCapture() {
  std::error_code error;
  start_ = std::filesystem::file_size(process_log_file(), error);
}

std::vector<std::string> LogCapture::lines() const {
  std::ifstream in(process_log_file());
  in.seekg(static_cast<std::streamoff>(start_));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    // Drop the "[YYYY-MM-DD HH:MM:SS]" stamp.
    const auto stamp_end = line.find(']');
    lines.push_back(stamp_end == std::string::npos ? line : line.substr(stamp_end + 1));
  }
  return lines;
}

std::vector<std::string> LogCapture::lines_of(std::string_view target) const {
  std::vector<std::string> selected;
  const std::string marker = "][" + std::string(target) + "] ";
  for (const auto& line : lines()) {
    const auto at = line.find(marker);
    if (at != std::string::npos) {
      // For "[INFO][net] up" the marker "][net] " is found at 5: the first 6 characters give
      // "[INFO]", the rest from 11 gives " up", together "[INFO] up".
      selected.push_back(line.substr(0, at + 1) + line.substr(at + marker.size() - 1));
    }
  }
  return selected;
}

}  // namespace vd::test
