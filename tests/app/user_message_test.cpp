#include "app/user_message.h"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "app/error.h"

namespace vd::app {
namespace {

constexpr std::string_view kGeneric = "Something went wrong. Please try again.";
constexpr std::string_view kSiteBlock =
    "This site blocked the request (security check). Try again later, set a proxy in Settings, or use Browser "
    "Probe to capture the video link.";
constexpr std::string_view kNetwork = "Cannot reach the video site. Check your network or set a proxy in Settings.";
constexpr std::string_view kPrecondition =
    "The site blocked the request. Sign in with your browser, export cookies, and set them in Settings.";
constexpr std::string_view kNotFound = "Video not found. The link may be expired or removed.";
constexpr std::string_view kDeno =
    "YouTube needs Deno (JS runtime) for yt-dlp 2026. Keep system proxy on (same as Browser Probe), stay signed in "
    "inside Probe, then retry \u2014 Deno will download automatically (or install Deno manually).";

struct Case {
  std::string_view input;
  std::string_view expected;
};

constexpr Case kCases[] = {
    // Empty and blank input, including non-ASCII white space.
    {"", kGeneric},
    {" \t\r\n\u00a0\u3000", kGeneric},
    // Each rule once, in capitals to show the ASCII case folding.
    {"ERROR: Cloudflare challenge page", kSiteBlock},
    {"HTTP Error 403: Forbidden", kSiteBlock},
    {"[Douyin] abc: fresh data", "Douyin needs browser cookies. Sign in on www.douyin.com, export cookies.txt, "
                                 "and set it in Settings."},
    {"douyin wants a Cookie", "Douyin needs browser cookies. Sign in on www.douyin.com, export cookies.txt, and "
                              "set it in Settings."},
    {"Youku server reported: locked", "Youku rejected the request. The video may be locked or removed; try cookies "
                                      "in Settings or Browser Probe."},
    {"Connection Reset by peer", kNetwork},
    {"Precondition Failed", kPrecondition},
    {"Sign in: cookies are needed", "This site needs browser cookies. Sign in, export cookies.txt, and set the path "
                                    "in Settings."},
    {"Unsupported URL: https://x", "This link is not supported. Try a direct video link, or open the page in "
                                   "Browser Probe."},
    {"Private video. Sign in", "This video is unavailable or private."},
    {"SSL: CERTIFICATE_VERIFY_FAILED", "TLS/proxy path failed while downloading (often v2rayN split-tunnel). Keep "
                                       "mixed port 10808 up, route googlevideo via proxy, then retry."},
    {"ProxyError('Unable to connect')", "Proxy tunnel failed. Clear stale system proxy, use v2rayN mixed 10808 "
                                        "(SOCKS/HTTP), or enable TUN without forcing a dead HTTP proxy port."},
    {"No supported JavaScript runtime could be found", kDeno},
    {"EJS challenge solver missing", kDeno},
    {"Requested format is not available", "YouTube format is not available (extractor/challenge). Keep system "
                                          "proxy on, stay signed in inside Browser Probe, then retry \u2014 or try "
                                          "another quality."},
    {"Sign in to confirm you're not a bot", "YouTube requires a logged-in session. Open Browser Probe, sign in to "
                                            "YouTube, play the video, then download again \u2014 or set Chrome/Edge "
                                            "cookies in Settings."},
    {"HTTP Error 404", kNotFound},
    {"HTTP Error 429: Too Many Requests", "Too many requests. Please wait a moment and try again."},
    {"Download cancelled", "Cancelled."},
    {"No media found", "No downloadable video found on this page."},
    // Rule order and partial conditions.
    {"Task not found: abc", kNotFound},
    {"Task not found: id-412", kPrecondition},
    {"got 403 from cdn, retrying", "got 403 from cdn, retrying"},
    {"douyin page without the thing", "douyin page without the thing"},
    {"timed out while douyin cookie", "Douyin needs browser cookies. Sign in on www.douyin.com, export "
                                      "cookies.txt, and set it in Settings."},
    // Non-ASCII look-alikes are not folded: a full-width capital and an accented letter.
    {"\uff23loudflare and canc\u00e9lled", "\uff23loudflare and canc\u00e9lled"},
    // Choosing the line: trace lines and the analyser's heading are passed over.
    {"real failure here\n[debug] trace line", "real failure here"},
    {"[a] one\n[b] two", "[a] one [b] two"},
    {"All Extractors FAILED:\n", "All Extractors FAILED"},
    {"first line\nALL EXTRACTORS FAILED:", "first line"},
    {"All extractors failed: direct-media: nothing usable", "All extractors failed: direct-media: nothing usable"},
    {"line one\r\nline two\r\n", "line two"},
    // Prefixes and tool names.
    {"ERROR: yt-dlp", kGeneric},
    {"ERROR: ERROR: the sentence", "the sentence"},
    {"error: YT-DLP ERROR: the sentence", "the sentence"},
    {"Script-JSON: empty state blob", "empty state blob"},
    {"yt-dlp ffprobe said\tsomething   odd", "said something odd"},
    {"ffmffmpegpeg broke", "ffmpeg broke"},
    {"it ended in a colon:", "it ended in a colon"},
    {"it ended in a hyphen -", "it ended in a hyphen"},
    {";,--wrapped--,;", "wrapped"},
    {"[generic] said no; try again with --extractor-args", "said no"},
    // The fallback's own site-block check, after removals.
    {"ERROR: got HTTP   error 403 here", kSiteBlock},
    {"ok", kGeneric},
    {"abc", "abc"},
};

TEST(FriendlyErrorMessage, Rules) {
  for (const auto& [input, expected] : kCases) {
    EXPECT_EQ(friendly_error_message(input), expected) << "input: " << input;
  }
}

TEST(FriendlyErrorMessage, FallbackCutAtCharacterBoundary) {
  const std::string exactly_180(180, 'a');
  EXPECT_EQ(friendly_error_message(exactly_180), exactly_180);

  const std::string two_hundred(200, 'b');
  EXPECT_EQ(friendly_error_message(two_hundred), std::string(177, 'b') + "...");

  // A three-byte character takes the 177th to 179th bytes, so the cut after 177 falls before it.
  const std::string split = std::string(176, 'c') + "\u20ac" + std::string(30, 'c');
  EXPECT_EQ(friendly_error_message(split), std::string(176, 'c') + "...");

  const std::string rule_text = std::string(300, 'x') + " javascript runtime";
  EXPECT_EQ(friendly_error_message(rule_text), kDeno);
  EXPECT_EQ(kDeno.size(), 199u);
}

TEST(FriendlyErrorMessage, SiteBlockRuleNeedsTheSecondWord) {
  // "403" with neither companion goes on to later rules.
  EXPECT_EQ(friendly_error_message("403 and timed out"), kNetwork);
}

TEST(UserMessage, SiteAndToolTextsGoThroughTheAdviceRules) {
  struct ErrorCase {
    AppError error;
    std::string_view expected;
  };
  const ErrorCase cases[] = {
      {AppError::task_not_found("7f1c"), kNotFound},
      {AppError::other("Download cancelled"), "Cancelled."},
      {AppError::invalid_url("URL cannot be empty"), "Invalid URL: URL cannot be empty"},
      {AppError::yt_dlp(""), kGeneric},
      {AppError::yt_dlp(" \n\t"), kGeneric},
      {AppError::json("trailing characters at line 1 column 3"), "JSON error: trailing characters at line 1 column 3"},
  };
  for (const auto& [error, expected] : cases) {
    EXPECT_EQ(user_message(error, ErrorSource::SiteOrTool), expected) << error.debug();
  }
}

// The application's own errors reach the user with their own text, cleaned and cut like the fall-back, never
// replaced by advice about video sites.
TEST(UserMessage, TheApplicationsOwnTextsKeepTheirWords) {
  const std::string long_path = "Folder not found: /home/user/" + std::string(200, 'd');
  struct ErrorCase {
    AppError error;
    std::string expected;
  };
  const ErrorCase cases[] = {
      {AppError::task_not_found("7f1c"), "Task not found: 7f1c"},
      {AppError::other("Folder not found: /home/user/Videos/Vimeo"), "Folder not found: /home/user/Videos/Vimeo"},
      {AppError::other("Only failed or cancelled tasks can be retried"),
       "Only failed or cancelled tasks can be retried"},
      {AppError::json("unknown variant `bogus`, expected one of `pending`, `cancelled` at line 1 column 40"),
       "JSON error: unknown variant `bogus`, expected one of `pending`, `cancelled` at line 1 column 40"},
      {AppError::other("Cloud sync push failed (HTTP 404 Not Found)"), "Cloud sync push failed (HTTP 404 Not Found)"},
      {AppError::http("Timeout was reached"), "HTTP error: Timeout was reached"},
      {AppError::other("Cloud sync push failed (HTTP 403 Forbidden)"), "Cloud sync push failed (HTTP 403 Forbidden)"},
      {AppError::other("ERROR: Update download failed:\n  "), "Update download failed"},
      {AppError::other(" "), std::string(kGeneric)},
      {AppError::other(long_path), long_path.substr(0, 177) + "..."},
  };
  for (const auto& [error, expected] : cases) {
    EXPECT_EQ(user_message(error, ErrorSource::Application), expected) << error.debug();
  }
}

TEST(UserMessage, JsonFormIsOneStringOfTheMessage) {
  EXPECT_EQ(serialize_error(AppError::task_not_found("x"), ErrorSource::SiteOrTool),
            "\"Video not found. The link may be expired or removed.\"");
  EXPECT_EQ(serialize_error(AppError::task_not_found("x"), ErrorSource::Application), "\"Task not found: x\"");
  EXPECT_EQ(serialize_error(AppError::other("bad \"name\" in C:\\dir\tend"), ErrorSource::Application),
            R"("bad \"name\" in C:\\dir end")");
}

}  // namespace
}  // namespace vd::app
