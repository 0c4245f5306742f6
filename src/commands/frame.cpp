/*
 * Parses a call's argument object once, looks keys up in it for the typed readers, and words their
 * failures as JSON strings.
 */
#include "commands/frame.h"

namespace vd::commands {

std::string failure_json(std::string_view text) {
  auto json = records::json::to_compact(std::string(text));
  // Text that cannot be written as JSON still gives a valid JSON string, an empty one.
  return json ? std::move(*json) : std::string(R"("")");
}

CallArgs::CallArgs(std::string_view command, const std::optional<std::string>& args_json)
    : command_(command), bytes_(!args_json.has_value()) {
  if (args_json) {
    // With exceptions off, malformed text gives a discarded value, which is no object, so find()
    // then reports every key as absent.
    object_ = records::json::Value::parse(*args_json, nullptr, false);
  }
}

const records::json::Value* CallArgs::find(std::string_view key) const {
  if (!object_.is_object()) {
    return nullptr;
  }
  const auto found = object_.find(key);
  return found != object_.end() ? &*found : nullptr;
}

std::string CallArgs::failure(std::string_view key, std::string_view detail) const {
  return failure_json(fmt::format("invalid args `{}` for command `{}`: {}", key, command_, detail));
}

std::string CallArgs::bytes_failure(std::string_view key) const {
  return failure(key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                                  command_, key));
}

}  // namespace vd::commands
