#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vd::test {

// Captures the log lines written while it lives. The process keeps one log file for all tests (the logger
// keeps the first file it is given), so a capture reads only what was appended after it was made. That file stays
// the logger's for good: in a binary whose tests start logging of their own, a capture is made in a child.
class LogCapture {
 public:
  LogCapture();

  // Every captured line without its time stamp: "[LEVEL][target] message".
  [[nodiscard]] std::vector<std::string> lines() const;
  // The captured lines of one target, as "[LEVEL] message".
  [[nodiscard]] std::vector<std::string> lines_of(std::string_view target) const;

 private:
  std::uintmax_t start_ = 0;
};

}  // namespace vd::test
