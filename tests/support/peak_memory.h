#pragma once

#include <cstdint>

namespace vd::test {

// The most resident memory this process has held, from /proc/self/status (VmHWM); 0 when it cannot be read.
[[nodiscard]] std::uint64_t peak_resident_bytes();

// Starts the peak over from the memory held now, so a test measures only what follows. False when the kernel
// does not allow it; the peak then counts from the start of the process.
bool reset_peak_resident_bytes();

// A sanitizer's shadow memory and quarantine grow with what the program touches and frees, so under one the
// resident size says nothing of the program's own memory.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitizedBuild = true;
#else
inline constexpr bool kSanitizedBuild = false;
#endif

}  // namespace vd::test
