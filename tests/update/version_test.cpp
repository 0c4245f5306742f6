/*
 * Pins down which texts parse_version accepts as a version and how the resulting values compare.
 */
#include "update/version.h"

#include <array>
#include <optional>
#include <string_view>

#include <gtest/gtest.h>

namespace vd::update {
namespace {

TEST(ParseVersion, ReadsThreeNumbersAndRefusesEverythingElse) {
  struct Case {
    std::string_view text;
    std::optional<Version> version;
  };
  // Two numbers are enough and a missing third becomes 0. Whatever follows a third dot is ignored,
  // yet a trailing space inside the third number is refused. Each number may carry one plus sign
  // and must fit 32 bits: 4294967295 passes, 4294967296 does not.
  static constexpr std::array kCases{
      Case{"1.2.3", Version{1, 2, 3}},
      Case{"1.2", Version{1, 2, 0}},
      Case{"1.2.3.4", Version{1, 2, 3}},
      Case{"1.2.3.x", Version{1, 2, 3}},
      Case{"01.002.3", Version{1, 2, 3}},
      Case{"+1.2.3", Version{1, 2, 3}},
      Case{"4294967295.0.+4294967295", Version{4294967295U, 0, 4294967295U}},
      Case{"1", std::nullopt},
      Case{"1.2.", std::nullopt},
      Case{"v1.2.0", std::nullopt},
      Case{"1.2.0 ", std::nullopt},
      Case{" 1.2.0", std::nullopt},
      Case{"4294967296.0.0", std::nullopt},
      Case{"1.99999999999999999999", std::nullopt},
      Case{"++1.2", std::nullopt},
      Case{"+.2", std::nullopt},
      Case{"-1.2", std::nullopt},
      Case{".1.2", std::nullopt},
      Case{"1..2", std::nullopt},
      Case{"", std::nullopt},
      Case{"１.２", std::nullopt},
  };
  for (const auto& c : kCases) EXPECT_EQ(parse_version(c.text), c.version) << c.text;
}

TEST(ParseVersion, OrdersByMajorThenMinorThenPatchNumerically) {
  // As text "1.9.9" would sort after "1.10.0"; as numbers 9 is below 10. Each text here must
  // parse, because dereferencing an empty optional is undefined.
  EXPECT_LT(*parse_version("1.9.9"), *parse_version("1.10.0"));
  EXPECT_LT(*parse_version("1.0.9"), *parse_version("2.0"));
  EXPECT_EQ(*parse_version("1.2"), *parse_version("1.2.0"));
  EXPECT_GT(*parse_version("0.10.1"), *parse_version("0.10"));
}

}  // namespace
}  // namespace vd::update
