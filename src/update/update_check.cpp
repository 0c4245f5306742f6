/*
 * Fetches the version feed over HTTP, reduces it to a package choice and turns that into an answer
 * with download addresses. The body is decoded and trimmed first; `read_version_feed` then tries
 * it as JSON and falls back to reading it line by line. Both routes end in a
 * `PackageChoice::Result`, which `update_info` compares with the application's own version. The
 * first failure ends the check and is returned as a text.
 */
#include "update/update_check.h"

#include <array>
#include <chrono>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "net/charset.h"
#include "net/http_client.h"
#include "net/reason_phrase.h"
#include "platform/white_space.h"
#include "update/version.h"

namespace vd::update {

namespace {

constexpr std::string_view kNotFound = "Strevo Video Downloader version info not found";
constexpr std::chrono::seconds kFeedTimeout{30};
constexpr std::array<std::string_view, 5> kProductKeys{"RizuviDodizEdivededir", "Strevo Video Downloader",
                                                       "StrevoDownloader", "strevodownloader",
                                                       "Morlint StrevoDownloader"};
// Documents nested this deep are not read as JSON (the line route still sees them).
constexpr int kNestingLimit = 128;

// Scans the raw text ahead of the parser, without recursion. Brackets inside strings do not count,
// and a backslash hides the character after it, so the string `"\"["` adds no depth. Malformed
// text is left for the parser to reject.
bool nests_too_deep(std::string_view text) {
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // The bracket that opens level 128 ends the scan; 127 open levels still pass.
      if (++depth >= kNestingLimit) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

std::optional<PackageChoice::Result> from_object(const nlohmann::json& object) {
  // The table's order decides, not the document's. A value that is not a string, or is neither a
  // package name nor a version, passes the search on to the next key.
  for (const auto key : kProductKeys) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) continue;
    const auto& value = found->get_ref<const std::string&>();
    if (classify_package_name(value).kind != PackageKind::None) {
      PackageChoice choice;
      choice.consider(value);
      // A plain portable name is a package but yields no result, so the loop goes on.
      if (auto result = choice.result()) return result;
    } else if (parse_version(value)) {
      // A bare version is enough: `1.2.0` gives the installer name
      // `RizuviDodizEdivededir_Setup_1.2.0.AppImage` and the default portable name.
      return PackageChoice::Result{value, fmt::format("RizuviDodizEdivededir_Setup_{}.AppImage", value),
                                   std::string(kDefaultPortableName)};
    }
  }
  return std::nullopt;
}

std::optional<PackageChoice::Result> from_json(std::string_view feed) {
  // Relies on the feed being trimmed, since only the first character is looked at. Plain package
  // names leave here without a parse.
  if (!feed.starts_with('{') && !feed.starts_with('[')) return std::nullopt;
  if (nests_too_deep(feed)) return std::nullopt;
  // The `false` turns parse exceptions off; malformed text comes back as a discarded value
  // instead.
  const auto document = nlohmann::json::parse(feed, nullptr, false);
  if (document.is_discarded()) return std::nullopt;
  if (document.is_object()) return from_object(document);
  if (!document.is_array()) return std::nullopt;
  PackageChoice choice;
  for (const auto& element : document) {
    if (element.is_string()) choice.consider(element.get_ref<const std::string&>());
  }
  return choice.result();
}

std::optional<PackageChoice::Result> from_lines(std::string_view feed) {
  PackageChoice choice;
  while (!feed.empty()) {
    const auto end = feed.find('\n');
    // On the last line `end` is `npos`, and `substr` then takes all that is left, so a closing
    // line break is not needed.
    const auto line = platform::trim_white_space(feed.substr(0, end));
    if (!line.empty()) choice.consider(line);
    feed = end == std::string_view::npos ? std::string_view() : feed.substr(end + 1);
  }
  return choice.result();
}

UpdateInfo update_info(const PackageChoice::Result& result, const UpdateSource& source) {
  UpdateInfo info;
  info.current_version = std::string(kAppVersion);
  info.latest_version = result.latest_version;
  const auto latest = parse_version(result.latest_version);
  const auto current = parse_version(kAppVersion);
  // Both versions must be readable and the feed's strictly greater: 1.0.0 against 1.0.0 gives
  // false. The names and addresses are filled in either way.
  info.update_available = latest && current && *latest > *current;
  info.download_url = source.package_base + result.installer_name;
  info.installer_name = result.installer_name;
  info.portable_download_url = source.package_base + result.portable_name;
  info.portable_name = result.portable_name;
  return info;
}

}  // namespace

UpdateSource update_source(const UpdateOrigin& origin) {
  // The paths are left out as well, because `check_app_update` takes an empty feed address as the
  // sign that there is nothing to ask.
  if (origin.host.empty()) return {.feed_url = {}, .package_base = {}, .ca_file = origin.ca_file};
  return {origin.host + "/products/version.json", origin.host + "/products/", origin.ca_file};
}

std::optional<PackageChoice::Result> read_version_feed(std::string_view feed) {
  // No result from the JSON route, whether from a parse error or from a document without a usable
  // name, leads on to the lines.
  if (auto result = from_json(feed)) return result;
  return from_lines(feed);
}

std::expected<UpdateInfo, std::string> check_app_update(const UpdateSource& source) {
  if (source.feed_url.empty()) return std::unexpected(std::string("Update checks are not available in this build"));
  net::ClientProfile profile;
  profile.total_timeout = kFeedTimeout;
  profile.ca_file = source.ca_file;
  auto client = net::HttpClient::create(std::move(profile));
  if (!client) return std::unexpected(fmt::format("Failed to create HTTP client: {}", client.error().payload()));

  // A failure before the answer's head is a fetch failure; one after it, a failure to read the body.
  bool answered = false;
  std::string body;
  auto streamed = client->stream(
      {.method = net::Method::Get, .url = source.feed_url}, platform::CancelToken{},
      [&](const net::ResponseHead& head) {
        // Set before the status is judged, so an answer with an error status counts as answered
        // too.
        answered = true;
        return head.success();
      },
      [&](std::string_view piece) {
        // Pieces are joined as raw bytes and decoded once complete, since a character may be split
        // between two of them.
        body += piece;
        return true;
      });
  if (!streamed) {
    const auto* what = answered ? "Failed to read version info: " : "Failed to fetch version info: ";
    return std::unexpected(what + streamed.error().payload());
  }
  const auto& head = streamed->head;
  if (!head.success()) {
    return std::unexpected(fmt::format("Version server returned HTTP {}", net::status_text(head.status)));
  }
  const auto text = net::decode_body(body, head.header("Content-Type"));
  const auto feed = platform::trim_white_space(text);
  // An empty body gets the same text as a feed that names no usable package.
  if (feed.empty()) return std::unexpected(std::string(kNotFound));
  const auto result = read_version_feed(feed);
  if (!result) return std::unexpected(std::string(kNotFound));
  return update_info(*result, source);
}

}  // namespace vd::update
