#include "engine/intelligence/url_validation.h"

#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/log_capture.h"

namespace vd::engine::intelligence {
namespace {

TEST(NormalizeUrl, Table) {
  struct Case {
    std::string_view input;
    std::string_view expected;
  };
  static constexpr std::array kCases = std::to_array<Case>({
      {"", ""},
      {" \t\u3000 ", ""},
      {"  https://Example.COM/Watch?v=1  ", "https://Example.COM/Watch?v=1"},
      {"\u00A0http://example.com\u2003", "http://example.com"},
      {"HTTPS://example.com/a", "HTTPS://example.com/a"},
      {"//cdn.example.com/v.mp4", "http://cdn.example.com/v.mp4"},
      {"example.com/video?id=3", "http://example.com/video?id=3"},
      {"www.example.com:8080/x", "http://www.example.com:8080/x"},
      {"example.com#top", "http://example.com#top"},
      {"localhost/page", "http://localhost/page"},
      {"LocalHost/page", "http://LocalHost/page"},
      {"localhost:8080/page", "localhost:8080/page"},
      {"word", "word"},
      {"/path/only", "/path/only"},
      {"ftp://files/x", "ftp://files/x"},
      {"example.com/a b", "example.com/a b"},
      {"?q=example.com", "?q=example.com"},
  });
  for (const auto& c : kCases) {
    EXPECT_EQ(normalize_url(c.input), c.expected) << "input: [" << c.input << "]";
  }
}

TEST(ValidateUrl, RejectsWithTheTwoMessages) {
  struct Case {
    std::string_view input;
    std::string_view message;
  };
  static constexpr std::array kCases = std::to_array<Case>({
      {"", "URL cannot be empty"},
      {"   ", "URL cannot be empty"},
      {"localhost:8080/page", "URL must start with http:// or https://"},
      {"word", "URL must start with http:// or https://"},
      {"/path", "URL must start with http:// or https://"},
      {"ftp://files/x", "URL must start with http:// or https://"},
      {"a b.com", "URL must start with http:// or https://"},
      {"HTTPS://example.com/a", "URL must start with http:// or https://"},
  });
  for (const auto& c : kCases) {
    const auto result = validate_url(c.input);
    ASSERT_FALSE(result) << c.input;
    EXPECT_EQ(result.error(), app::AppError::invalid_url(std::string(c.message))) << c.input;
  }
}

TEST(ValidateUrl, AcceptsAndWarnsOnlyForAnUnknownSite) {
  // Must exist before the calls below so that it sees their log lines.
  const test::LogCapture log;
  EXPECT_EQ(validate_url("  www.youtube.com/watch?v=abc ").value(), "http://www.youtube.com/watch?v=abc");
  EXPECT_EQ(validate_url("https://Example.org/clip").value(), "https://Example.org/clip");
  // Comparing the whole list also proves that the YouTube address logged nothing.
  EXPECT_EQ(log.lines(), std::vector<std::string>{"[WARN][video_downloader_lib::service::download] Unknown "
                                                  "platform for URL: https://Example.org/clip"});
}

}  // namespace
}  // namespace vd::engine::intelligence
