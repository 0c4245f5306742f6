/*
 * Validates UTF-8 by decoding to the end or to the first ill-formed sequence; empty input is
 * valid.
 */
#include "platform/utf8.h"

#include <cstdint>

#include <unicode/utf8.h>

namespace vd::platform {

bool is_valid_utf8(std::string_view bytes) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  // 64-bit offsets cover input longer than a 32-bit index reaches.
  const auto length = static_cast<std::int64_t>(bytes.size());
  std::int64_t at = 0;
  while (at < length) {
    UChar32 code_point = 0;
    U8_NEXT(data, at, length, code_point);
    if (code_point < 0) {
      return false;
    }
  }
  return true;
}

}  // namespace vd::platform
