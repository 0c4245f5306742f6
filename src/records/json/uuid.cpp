/*
 * Fills sixteen bytes from the kernel's random source, sets the version and variant bits of a UUID
 * and writes them as hexadecimal text.
 */
#include "records/json/uuid.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace vd::records::json {

std::string new_uuid_v4() {
  std::array<std::uint8_t, 16> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    // An interrupted call is repeated; a short read only advances `filled`.
    if (got < 0 && errno == EINTR) continue;
    // Without a random source no identity can be made that is safe from collisions.
    if (got < 0) std::abort();
    filled += static_cast<std::size_t>(got);
  }
  // The high half of byte 6 becomes 4, the version; byte 8 starts with bits 10, the variant.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 0x0F];
  }
  return text;
}

}  // namespace vd::records::json
