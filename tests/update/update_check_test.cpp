/*
 * Checks the update check from feed text to final answer. The first tests hand feed bodies
 * straight to read_version_feed; the later ones serve them from a loopback HTTP server and call
 * check_app_update, which adds fetching, charset decoding, comparison with the running version and
 * error texts. FeedServer holds the one answer that each such test sets before it asks.
 */
#include "update/update_check.h"

#include <array>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/loopback_server.h"

namespace vd::update {
namespace {

// What a feed body gives: the latest version and the two names, or nothing.
struct FeedCase {
  std::string_view feed;
  // Without a value the feed must give no result, and the two names below are not looked at.
  std::optional<std::string_view> latest;
  std::string_view installer = "";
  std::string_view portable = "";
};

// In an object, the value under a known key is either a bare version, from which the installer
// name is built, or a package file name. Keys are tried in a fixed preference, not by highest
// version: "2.0" under one key loses to "1.5" under another. A number or a plain portable name is
// passed over in favour of the next key, and a nested object gives nothing.
TEST(VersionFeed, ObjectArrayAndLineFeedsPickTheirPackages) {
  // Array elements that are not strings are skipped. Text that is not valid JSON is read line by
  // line, with surrounding white space trimmed and the letter case of names kept. Trailing text
  // after an array is enough to cause this: the bracketed 1.2.0 line is then no package name, so
  // the 1.0.1 line below it wins. A lone quoted JSON string gives no result.
  static constexpr std::array kCases{
      FeedCase{R"({"RizuviDodizEdivededir":"1.2.0"})", "1.2.0", "RizuviDodizEdivededir_Setup_1.2.0.AppImage",
               "RizuviDodizEdivededir.AppImage"},
      FeedCase{R"({"RizuviDodizEdivededir":7,"StrevoDownloader":"StrevoDownloader_Setup_1.3.0.AppImage"})", "1.3.0",
               "StrevoDownloader_Setup_1.3.0.AppImage", "RizuviDodizEdivededir.AppImage"},
      FeedCase{R"({"RizuviDodizEdivededir":"RizuviDodizEdivededir.AppImage","Strevo Video Downloader":"1.1.0"})",
               "1.1.0", "RizuviDodizEdivededir_Setup_1.1.0.AppImage", "RizuviDodizEdivededir.AppImage"},
      FeedCase{R"({"Morlint StrevoDownloader":"2.0","strevodownloader":"1.5"})", "1.5",
               "RizuviDodizEdivededir_Setup_1.5.AppImage", "RizuviDodizEdivededir.AppImage"},
      FeedCase{R"({"rizuvidodizedivededir":"9.0.0"})", std::nullopt},
      FeedCase{R"({"RizuviDodizEdivededir":{"version":"1.2.0"}})", std::nullopt},
      FeedCase{R"({"RizuviDodizEdivededir":"soon"})", std::nullopt},
      FeedCase{R"(["RizuviDodizEdivededir_Setup_1.1.0.AppImage",3,null,"RizuviDodizEdivededir_Setup_1.2.0.AppImage"])", "1.2.0",
               "RizuviDodizEdivededir_Setup_1.2.0.AppImage", "RizuviDodizEdivededir.AppImage"},
      FeedCase{R"(["RizuviDodizEdivededir_Setup_1.1.0.AppImage","RizuviDodizEdivededir_1.3.0.AppImage"])", "1.1.0",
               "RizuviDodizEdivededir_Setup_1.1.0.AppImage", "RizuviDodizEdivededir_1.3.0.AppImage"},
      FeedCase{R"(["RizuviDodizEdivededir_1.3.0.AppImage"])", "1.3.0", "RizuviDodizEdivededir_1.3.0.AppImage",
               "RizuviDodizEdivededir_1.3.0.AppImage"},
      FeedCase{R"(["RizuviDodizEdivededir_Setup_1.1.0.AppImage","RizuviDodizEdivededir_1.3.0.AppImage","RizuviDodizEdivededir.AppImage"])",
               "1.1.0", "RizuviDodizEdivededir_Setup_1.1.0.AppImage", "RizuviDodizEdivededir.AppImage"},
      FeedCase{R"(["RizuviDodizEdivededir.AppImage"])", std::nullopt},
      FeedCase{R"(["RizuviDodizEdivededir_Setup_1.2.0.exe","RizuviDodizEdivededir_1.3.0.exe"])", std::nullopt},
      FeedCase{R"({"RizuviDodizEdivededir":"RizuviDodizEdivededir_Setup_1.2.0.exe"})", std::nullopt},
      FeedCase{"RizuviDodizEdivededir_Setup_1.1.0.AppImage\r\nRizuviDodizEdivededir_1.3.0.AppImage", "1.1.0",
               "RizuviDodizEdivededir_Setup_1.1.0.AppImage", "RizuviDodizEdivededir_1.3.0.AppImage"},
      FeedCase{"notes\n\n   RIZUVIDODIZEDIVEDEDIR_SETUP_1.4.0.APPIMAGE  \n", "1.4.0", "RIZUVIDODIZEDIVEDEDIR_SETUP_1.4.0.APPIMAGE",
               "RizuviDodizEdivededir.AppImage"},
      FeedCase{R"("RizuviDodizEdivededir_Setup_1.2.0.AppImage")", std::nullopt},
      FeedCase{"{\"RizuviDodizEdivededir\":\"1.2.0\"\nRizuviDodizEdivededir_Setup_1.6.0.AppImage", "1.6.0",
               "RizuviDodizEdivededir_Setup_1.6.0.AppImage", "RizuviDodizEdivededir.AppImage"},
      FeedCase{"[\"RizuviDodizEdivededir_Setup_1.2.0.AppImage\"] trailing\nRizuviDodizEdivededir_1.0.1.AppImage", "1.0.1",
               "RizuviDodizEdivededir_1.0.1.AppImage", "RizuviDodizEdivededir_1.0.1.AppImage"},
      FeedCase{"RizuviDodizEdivededir_Setup_beta.AppImage\nRizuviDodizEdivededir_Portable_1.0.AppImage", std::nullopt},
  };
  for (const auto& c : kCases) {
    const auto result = read_version_feed(c.feed);
    // Both sides must agree on having a value before either is dereferenced below.
    ASSERT_EQ(result.has_value(), c.latest.has_value()) << c.feed;
    if (!result) continue;
    EXPECT_EQ(result->latest_version, *c.latest) << c.feed;
    EXPECT_EQ(result->installer_name, c.installer) << c.feed;
    EXPECT_EQ(result->portable_name, c.portable) << c.feed;
  }
}

// Feeds with many opening brackets must be handled without a crash, and a name is found only where
// it stands on a line of its own.
TEST(VersionFeed, DeeplyNestedJsonIsReadByTheLineRoute) {
  std::string feed(200, '[');
  feed += "\"RizuviDodizEdivededir_Setup_3.0.0.AppImage\"";
  feed += std::string(200, ']');
  EXPECT_FALSE(read_version_feed(feed));
  // The name sits 127 arrays deep. Only direct string elements of the outer array count, so this
  // gives nothing.
  feed = std::string(127, '[') + "\"RizuviDodizEdivededir_Setup_3.0.0.AppImage\"" + std::string(127, ']');
  EXPECT_FALSE(read_version_feed(feed)) << "nested arrays are no package names";
  // This is not valid JSON, as an object cannot begin with another object. The second line holds a
  // bare name, so reading by lines still finds it.
  feed = "[" + std::string(130, '{') + "\nRizuviDodizEdivededir_Setup_3.0.0.AppImage";
  ASSERT_TRUE(read_version_feed(feed));
}

// The maker's host on loopback: answers the feed at /products/version.json as set.
class FeedServer {
 public:
  // The route is registered before the server starts. The handler reads the answer under the mutex
  // because requests may be served on another thread than the one calling answer().
  FeedServer() {
    server_.routes().Get("/products/version.json", [this](const httplib::Request&, httplib::Response& res) {
      const std::lock_guard lock(mutex_);
      res.status = status_;
      res.set_content(body_, content_type_);
    });
    server_.start();
  }
  // Replaces body, status and type under one lock, so a request cannot see a mix of two answers.
  void answer(std::string body, int status = 200, std::string content_type = "application/json") {
    const std::lock_guard lock(mutex_);
    body_ = std::move(body);
    status_ = status;
    content_type_ = std::move(content_type);
  }
  // The first address is the feed and the second the base that package names are appended to.
  [[nodiscard]] UpdateSource source() const { return {server_.url("/products/version.json"), server_.url("/products/")}; }

 private:
  vd::test::LoopbackServer server_;
  std::mutex mutex_;
  std::string body_;
  int status_ = 200;
  std::string content_type_;
};

TEST(CheckAppUpdate, ComparesTheLatestVersionWithOurOwn) {
  FeedServer server;
  struct Case {
    std::string_view version;
    bool available;
  };
  static constexpr std::array kCases{
      Case{"1.2.0", true}, Case{"1.0.1", true},  Case{"1.0.0", false},
      Case{"1.0", false},  Case{"1.0.0.9", false}, Case{"0.9", false},
  };
  for (const auto& c : kCases) {
    // Doubled braces are fmt's escape for single ones; the result is a JSON object with one key.
    server.answer(fmt::format("{{\"RizuviDodizEdivededir\":\"{}\"}}", c.version));
    const auto info = check_app_update(server.source());
    ASSERT_TRUE(info) << c.version << ": " << info.error();
    EXPECT_EQ(info->current_version, "1.0.0");
    EXPECT_EQ(info->latest_version, c.version);
    EXPECT_EQ(info->update_available, c.available) << c.version;
  }
}

// The white space around the feed must not disturb reading it. The expected text fixes the order
// of the keys as well as their values.
TEST(CheckAppUpdate, AnswersAllSevenKeysWithAddressesUnderThePackageBase) {
  FeedServer server;
  server.answer("  \n{\"RizuviDodizEdivededir\":\"1.2.0\"}\n\t");
  const auto info = check_app_update(server.source());
  ASSERT_TRUE(info) << info.error();
  // Taken from the server, so the expected addresses carry its actual port.
  const auto base = server.source().package_base;
  EXPECT_EQ(info->serialize(),
            "{\"currentVersion\":\"1.0.0\",\"latestVersion\":\"1.2.0\",\"updateAvailable\":true,\"downloadUrl\":\"" +
                base + "RizuviDodizEdivededir_Setup_1.2.0.AppImage\",\"installerName\":\"RizuviDodizEdivededir_Setup_1.2.0.AppImage\","
                "\"portableDownloadUrl\":\"" + base + "RizuviDodizEdivededir.AppImage\",\"portableName\":\"RizuviDodizEdivededir.AppImage\"}");
  // Both portable keys must vanish when unset rather than appear as null. The search works because
  // nothing else in the text contains "portable".
  UpdateInfo without_portable = *info;
  without_portable.portable_download_url.reset();
  without_portable.portable_name.reset();
  EXPECT_EQ(without_portable.serialize().find("portable"), std::string::npos);
}

// A 200 answer with nothing usable in it gives the same "not found" text whether it is empty,
// blank, lacks a known key or is HTML. Any other status here is reported with its code and reason,
// whatever the body says.
TEST(CheckAppUpdate, FailuresGiveTheirPlainTexts) {
  FeedServer server;
  struct Case {
    std::string body;
    int status;
    std::string error;
  };
  const std::array cases{
      Case{"", 200, "Strevo Video Downloader version info not found"},
      Case{" \n\t\u3000", 200, "Strevo Video Downloader version info not found"},
      Case{"{\"version\":\"1.2.0\"}", 200, "Strevo Video Downloader version info not found"},
      Case{"<html>not a feed</html>", 200, "Strevo Video Downloader version info not found"},
      Case{"busy", 503, "Version server returned HTTP 503 Service Unavailable"},
      Case{"", 404, "Version server returned HTTP 404 Not Found"},
  };
  for (const auto& c : cases) {
    server.answer(c.body, c.status);
    const auto info = check_app_update(server.source());
    ASSERT_FALSE(info) << c.body;
    EXPECT_EQ(info.error(), c.error) << c.body;
  }
  // Nothing is expected to listen on port 1, so the connection fails. Only the start of the
  // message is compared, because the rest depends on the transport error.
  const auto unreachable = check_app_update({"http://127.0.0.1:1/products/version.json", "http://127.0.0.1:1/"});
  ASSERT_FALSE(unreachable);
  EXPECT_TRUE(unreachable.error().starts_with("Failed to fetch version info: ")) << unreachable.error();
  // A source made from no origin is reported with its own text instead of as a failed fetch.
  const auto no_origin = check_app_update(update_source({}));
  ASSERT_FALSE(no_origin);
  EXPECT_EQ(no_origin.error(), "Update checks are not available in this build");
}

TEST(CheckAppUpdate, BodyIsDecodedByItsDeclaredCharset) {
  FeedServer server;
  // A UTF-16LE feed: an ideographic space (Unicode white space, trimmed) and a versioned portable's name.
  std::string body = {'\x00', '\x30'};
  // Each ASCII character takes two bytes in UTF-16LE, the low one first and then a zero: 'A'
  // becomes 41 00.
  for (const char c : std::string_view("RizuviDodizEdivededir_1.5.0.AppImage")) {
    body += c;
    body += '\0';
  }
  // The body contains zero bytes, so it has to travel as a std::string with its length and not as
  // a C string.
  server.answer(body, 200, "text/plain; charset=utf-16le");
  const auto info = check_app_update(server.source());
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->latest_version, "1.5.0");
}

}  // namespace
}  // namespace vd::update
