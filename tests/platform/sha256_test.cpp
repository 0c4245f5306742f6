/*
 * Compares the lowercase hex digest of an empty, a three-byte and a million-byte input with known
 * values, so input within one block and across many blocks are both covered.
 */
#include "platform/sha256.h"

#include <array>
#include <string>
#include <utility>

#include <gtest/gtest.h>

namespace vd::platform {
namespace {

TEST(Sha256, KnownDigests) {
  static const std::array<std::pair<std::string, std::string_view>, 3> kCases{{
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {std::string(1'000'000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  }};
  for (const auto& [input, expected] : kCases) {
    EXPECT_EQ(sha256_hex(input), expected) << input.size() << " bytes";
  }
}

}  // namespace
}  // namespace vd::platform
