/*
 * Checks how the text of a cookies file becomes the Cookie header for one URL. A single table
 * holds the file text, the URL and the header expected, and one test runs each row through
 * cookie_header_from_file. A failure prints the row's name, which states the rule that was broken.
 */
#include "engine/intelligence/cookie_header.h"

#include <array>
#include <string_view>

#include <gtest/gtest.h>

namespace vd::engine::intelligence {
namespace {

struct Case {
  std::string_view name;
  // One cookie per line, in seven fields parted by tabs: domain, subdomain flag, path, secure
  // flag, expiry, name and value.
  std::string_view file;
  std::string_view url;
  // Empty when no cookie may be sent; there is no separate error result.
  std::string_view header;
};

// A host matches its own domain in any letter case. Subdomains match only with a leading dot or a
// TRUE flag, and the match must begin at a dot: ample.com does not reach example.com although the
// text ends alike. Name and value go out untrimmed, so a name with spaces around it keeps them,
// and an empty value still gives the equals sign.
constexpr std::array kCases = std::to_array<Case>({
    {"own domain", "example.com\tFALSE\t/\tFALSE\t0\tsid\tabc\n", "http://example.com/a", "sid=abc"},
    {"host compared without case", "Example.COM\tFALSE\t/\tFALSE\t0\tsid\tabc\n", "http://EXAMPLE.com/", "sid=abc"},
    {"another site is not sent", "other.org\tTRUE\t/\tFALSE\t0\tsid\tabc\n", "http://example.com/", ""},
    {"suffix without a dot boundary", "ample.com\tTRUE\t/\tFALSE\t0\tsid\tabc\n", "http://example.com/", ""},
    {"dot domain reaches its own host", ".example.com\tFALSE\t/\tFALSE\t0\ta\t1\n", "http://example.com/", "a=1"},
    {"dot domain reaches subdomains", ".example.com\tFALSE\t/\tFALSE\t0\ta\t1\n", "http://www.example.com/",
     "a=1"},
    {"subdomain flag reaches subdomains", "example.com\tTRUE\t/\tFALSE\t0\ta\t1\n", "http://m.example.com/",
     "a=1"},
    {"no flag, no dot: host only", "example.com\tFALSE\t/\tFALSE\t0\ta\t1\n", "http://m.example.com/", ""},
    {"subdomain flag in any case", "example.com\ttrue\t/\tFALSE\t0\ta\t1\n", "http://m.example.com/", "a=1"},
    {"secure over http is held back", "example.com\tFALSE\t/\tTRUE\t0\ta\t1\n", "http://example.com/", ""},
    {"secure over https is sent", "example.com\tFALSE\t/\tTrue\t0\ta\t1\n", "https://example.com/", "a=1"},
    {"six fields contribute nothing", "example.com\tFALSE\t/\tFALSE\t0\tsid\n", "http://example.com/", ""},
    {"extra fields are ignored", "example.com\tFALSE\t/\tFALSE\t0\ta\t1\textra\n", "http://example.com/", "a=1"},
    {"empty value kept, nothing trimmed", "example.com\tFALSE\t/\tFALSE\t0\t a \t\n", "http://example.com/", " a ="},
    {"only comments give an empty header", "# Netscape HTTP Cookie File\n# comment\n", "http://example.com/", ""},
    {"HttpOnly lines are cookie lines", "#HttpOnly_.example.com\tTRUE\t/\tFALSE\t0\tsession\tS1\n",
     "https://www.example.com/", "session=S1"},
    {"pairs joined in file order, duplicates kept",
     "example.com\tFALSE\t/\tFALSE\t0\ta\t1\r\n\n   \nexample.com\tFALSE\t/\tFALSE\t0\tb\t2\r\n"
     "example.com\tFALSE\t/\tFALSE\t0\ta\t3",
     "http://example.com/", "a=1; b=2; a=3"},
    {"carriage return only before a line feed is dropped", "example.com\tFALSE\t/\tFALSE\t0\ta\t1\r",
     "http://example.com/", "a=1\r"},
    {"path and expiry are not looked at", "example.com\tFALSE\t/other\tFALSE\t1\ta\t1\n",
     "http://example.com/x", "a=1"},
    {"a URL without a host keeps nothing", "example.com\tFALSE\t/\tFALSE\t0\ta\t1\n", "not a url", ""},
});

TEST(CookieHeaderFromFile, Table) {
  for (const auto& c : kCases) {
    EXPECT_EQ(cookie_header_from_file(c.file, c.url), c.header) << c.name;
  }
}

}  // namespace
}  // namespace vd::engine::intelligence
