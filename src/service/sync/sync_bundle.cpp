/*
 * Builds, writes, reads and checks the JSON bundle of tasks, settings and captured streams. Both
 * parsing entries pass through one helper that converts reader errors and checks the proxy
 * setting, while version, size and text lengths are left to the callers. Writing tests the same
 * size and text bounds as reading, so an oversized bundle fails at export instead of at a later
 * import.
 */
#include "service/sync/sync_bundle.h"

#include <cerrno>
#include <chrono>
#include <system_error>

#include <fmt/format.h>

#include "app/json_file.h"
#include "app/locale.h"
#include "app/proxy_url.h"
#include "platform/read_file.h"
#include "platform/unicode.h"
#include "records/json/record_texts.h"

namespace vd::service::sync {

namespace {

namespace json = records::json;

app::AppError refused(std::string_view what) {
  return app::AppError::other(fmt::format("Sync bundle refused: {}", what));
}

app::AppError not_exported(std::string_view what) {
  return app::AppError::other(fmt::format("Sync bundle not exported: {}", what));
}

// A bundle's settings pass the checks that saving them in the settings view makes.
app::Result<SyncBundle> from_outcome(json::Outcome<SyncBundle> outcome) {
  if (!outcome) return app::fail(app::json_error(outcome.error()));
  // Runs only after a successful parse, because there are no settings to look at before that.
  if (auto proxy = app::check_proxy_setting(outcome->settings.proxy); !proxy) return app::fail(proxy.error());
  return std::move(outcome).value();
}

}  // namespace

app::Result<std::string> SyncBundle::serialize(json::Layout layout) const {
  auto text = json::to_text(*this, layout);
  if (!text) return app::fail(app::json_error(text.error()));
  return std::move(text).value();
}

app::Result<SyncBundle> SyncBundle::deserialize_text(std::string_view text) {
  return from_outcome(json::from_text<SyncBundle>(text));
}

app::Result<SyncBundle> SyncBundle::deserialize_bytes(std::string_view bytes) {
  return from_outcome(json::from_bytes<SyncBundle>(bytes));
}

// A text ending in "05Z" comes out ending in "05+00:00". Dropping one character relies on the
// formatter ending its text in a single zone letter.
std::string format_exported_at(json::UtcTime time) {
  std::string text = json::format_rfc3339(time);
  text.pop_back();  // the records' "Z"
  text += "+00:00";
  return text;
}

SyncBundle build_sync_bundle(std::vector<records::DownloadTask> tasks, app::AppConfig settings,
                             std::vector<records::CapturedMedia> captured) {
  SyncBundle bundle;
  bundle.version = kSyncBundleVersion;
  bundle.exported_at = format_exported_at(json::UtcTime::now());
  bundle.app = std::string(kBundleAppName);
  bundle.tasks = std::move(tasks);
  bundle.settings = std::move(settings);
  bundle.captured = std::move(captured);
  return bundle;
}

// Looks at the stamp, the app name, the tasks, the settings and then the captures, and stops at
// the first hit, so the message names one field even when several are too long. For the stamp and
// the app name the limit itself passes: 1048576 bytes are accepted, 1048577 are not.
std::optional<std::string> overlong_bundle_text(const SyncBundle& bundle) {
  constexpr std::string_view kLonger = "is longer than 1 MiB";
  static_assert(kBundleTextLimit == std::size_t{1} << 20, "the words say 1 MiB");
  const auto over = [](const auto& record) { return json::field_with_text_over(record, kBundleTextLimit); };
  if (bundle.exported_at.size() > kBundleTextLimit) return fmt::format("its exported_at {}", kLonger);
  if (bundle.app.size() > kBundleTextLimit) return fmt::format("its app {}", kLonger);
  for (std::size_t index = 0; index < bundle.tasks.size(); ++index) {
    // Positions are counted from one in the message: the entry at index 2 is reported as task 3.
    if (const auto key = over(bundle.tasks[index])) return fmt::format("the {} of task {} {}", *key, index + 1, kLonger);
  }
  if (const auto key = over(bundle.settings)) return fmt::format("the setting {} {}", *key, kLonger);
  for (std::size_t index = 0; index < bundle.captured.size(); ++index) {
    if (const auto key = over(bundle.captured[index])) {
      return fmt::format("the {} of captured stream {} {}", *key, index + 1, kLonger);
    }
  }
  return std::nullopt;
}

// The shift drops anything below a full MiB: 256 << 20 gives 256, but a limit of one and a half
// MiB would read as 1.
std::string bundle_byte_limit_text() { return fmt::format("{} MiB", kBundleByteLimit >> 20); }

std::filesystem::path default_export_path() {
  // Whole seconds only, so two default exports within the same second get the same name.
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return app::app_data_dir() / fmt::format("sync-export-{}.json", seconds);
}

app::Result<std::string> write_sync_bundle(const SyncBundle& bundle, const std::optional<std::string>& path) {
  std::filesystem::path target;
  if (path) {
    // An empty text names no file; it is not the default export.
    if (path->empty()) return app::fail(app::AppError::io_errno(ENOENT));
    target = *path;
  } else {
    // The data folder is created private to its owner before anything lands in it.
    if (auto folder = app::ensure_app_data_dir(); !folder) return app::fail(std::move(folder).error());
    target = default_export_path();
  }
  // Checked before serializing, so an overlong text is refused without first building the whole
  // JSON text.
  if (auto over = overlong_bundle_text(bundle)) return app::fail(not_exported(*over));
  auto text = bundle.serialize(json::Layout::Pretty);
  if (!text) return app::fail(std::move(text).error());
  // The total size is known only once the text exists; a text of exactly kBundleByteLimit bytes
  // still passes, as the comparison is strict.
  if (text->size() > kBundleByteLimit) {
    return app::fail(not_exported(fmt::format("it would be larger than {}", bundle_byte_limit_text())));
  }
  if (auto saved = app::write_json_atomic(target, *text); !saved) return app::fail(std::move(saved).error());
  return platform::to_valid_utf8(target.native());
}

app::Result<SyncBundle> read_sync_bundle(const std::string& path) {
  const auto text = platform::read_file_or_error(path, kBundleByteLimit);
  // This case has to come before the general one below, which would report an oversized file as a
  // plain read error.
  if (!text && text.error() == std::errc::file_too_large) {
    return app::fail(refused(fmt::format("the file is larger than {}", bundle_byte_limit_text())));
  }
  if (!text) return app::fail(app::AppError::io(text.error()));
  // Tested ahead of parsing, so a wrong encoding is reported as an Io error and not as a Json one.
  if (!platform::is_valid_utf8(*text)) return app::fail(app::AppError::io_text("stream did not contain valid UTF-8"));
  auto bundle = SyncBundle::deserialize_text(*text);
  if (!bundle) return bundle;
  // The version is compared only after a full parse, so a newer bundle whose fields no longer fit
  // gets the parse error instead. Lower numbers are accepted: with version 1 supported, 0 and 1 go
  // on and 2 is refused.
  if (bundle->version > kSyncBundleVersion) {
    return app::fail(app::AppError::other(
        fmt::format("Sync bundle version {} is newer than supported ({})", bundle->version, kSyncBundleVersion)));
  }
  if (auto over = overlong_bundle_text(*bundle)) return app::fail(refused(*over));
  return bundle;
}

}  // namespace vd::service::sync
