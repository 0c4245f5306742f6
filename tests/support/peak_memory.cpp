/*
 * Reads and resets the kernel's peak of resident memory through two files under /proc/self.
 */
#include "support/peak_memory.h"

#include <fstream>
#include <string>

namespace vd::test {

std::uint64_t peak_resident_bytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) {
      return std::stoull(line.substr(6)) * 1024;  // "VmHWM:   123456 kB"
    }
  }
  return 0;
}

bool reset_peak_resident_bytes() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  // The write sits in the stream's buffer until here, so a refusal shows only after the flush.
  clear.flush();
  return static_cast<bool>(clear);
}

}  // namespace vd::test
