/*
 * Reads and writes the application's settings as config.json in the folder platform::exe_dir()
 * gives, and converts them to and from JSON. Loading reports no error to its caller: a file that
 * can't be read or parsed yields the defaults. The deserialize functions share one helper that
 * turns a JSON error into the application's own.
 */
#include "app/config.h"

#include "app/json_file.h"
#include "app/logging.h"
#include "app/proxy_url.h"
#include "platform/folders.h"
#include "platform/unicode.h"

namespace vd::app {

namespace {

namespace json = records::json;

constexpr const char* kFolderName = "RizuviDodizEdivededir";

Result<AppConfig> from_outcome(json::Outcome<AppConfig> outcome) {
  if (!outcome) {
    return fail(json_error(outcome.error()));
  }
  return std::move(outcome).value();
}

}  // namespace

AppConfig AppConfig::defaults() {
  AppConfig config;
  // With no known downloads folder the path is relative, so it depends on the working directory.
  config.download_dir = platform::downloads_dir().value_or(std::filesystem::path(".")) / kFolderName;
  config.auto_classify = true;
  return config;
}

std::filesystem::path config_path() { return platform::exe_dir() / "config.json"; }

AppConfig AppConfig::load() {
  const auto path = config_path();
  const auto text = read_stored_file(path, log::targets::kRoot);
  if (!text) {
    return defaults();
  }
  if (!platform::is_valid_utf8(*text)) {
    keep_unreadable_file(path, "it is not UTF-8 text", log::targets::kRoot);
    return defaults();
  }
  auto config = deserialize_text(*text);
  if (!config) {
    keep_unreadable_file(path, config.error().payload(), log::targets::kRoot);
    return defaults();
  }
  // Settings saved before proxies were checked may hold one that cannot be used: the rest still loads.
  if (!check_proxy_setting(config->proxy)) {
    // Masked so that a user name or password in the proxy URL stays out of the log.
    log::warn(log::targets::kRoot, "Ignoring the stored proxy {}: it cannot be used",
              mask_proxy_credentials(*config->proxy));
    // Cleared in memory only; config.json keeps the old value until the next save.
    config->proxy.reset();
  }
  return std::move(*config);
}

Status AppConfig::save(const AppConfig& config) {
  // Serializing comes first, so a failure here leaves the stored file untouched.
  auto text = serialize(config, json::Layout::Pretty);
  if (!text) {
    return fail(AppError::io_text(text.error().payload()));
  }
  return write_json_atomic(config_path(), *text);
}

Result<std::string> AppConfig::serialize(const AppConfig& config, json::Layout layout) {
  auto text = json::to_text(config, layout);
  if (!text) {
    return fail(AppError::other(std::move(text).error().text()));
  }
  return std::move(text).value();
}

// Unlike load, the deserialize functions don't check the proxy, so an unusable one comes back as
// parsed.
Result<AppConfig> AppConfig::deserialize_text(std::string_view text) {
  return from_outcome(json::from_text<AppConfig>(text));
}

Result<AppConfig> AppConfig::deserialize_bytes(std::string_view bytes) {
  return from_outcome(json::from_bytes<AppConfig>(bytes));
}

Result<AppConfig> AppConfig::deserialize_value(const json::Value& value) {
  return from_outcome(json::from_value<AppConfig>(value));
}

}  // namespace vd::app
