#pragma once

#include <expected>
#include <concepts>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "app/error.h"
#include "platform/invoke_call.h"
#include "records/json/json.h"

namespace vd::commands {

// What a call answers: the result as compact JSON, or the failure as one JSON string.
using Answer = std::expected<std::string, std::string>;

// A failure answer holding `text` (argument and state errors, texts made outside the error type).
[[nodiscard]] std::string failure_json(std::string_view text);
[[nodiscard]] inline std::unexpected<std::string> refuse(std::string_view text) {
  return std::unexpected(failure_json(text));
}

// The failure answer for an error: its user message, for texts from `source`.
[[nodiscard]] inline std::unexpected<std::string> refuse_error(const app::AppError& error, app::ErrorSource source) {
  return std::unexpected(app::serialize_error(error, source));
}

// The success answer for a result: its compact JSON, or the writer's error text as a failure.
template <class T>
Answer answer_value(const T& value) {
  auto text = records::json::to_compact(value);
  if (!text) return refuse(text.error().text());
  return std::move(*text);
}

[[nodiscard]] inline Answer answer_null() { return std::string("null"); }

// The answer for an engine result: its value, or the error's user message, for texts from `source`, as a JSON
// string.
template <class T>
Answer answer_result(const app::Result<T>& result, app::ErrorSource source) {
  if (!result) return refuse_error(result.error(), source);
  if constexpr (std::is_void_v<T>) {
    return answer_null();
  } else {
    return answer_value(*result);
  }
}

// The arguments of one call, read by key in the order of the command's table; each reader gives the value
// or the call's failure answer ("invalid args `{key}` for command `{command}`: {detail}").
class CallArgs {
 public:
  // `args_json` is the argument object as the page sent it; none for a raw bytes payload.
  CallArgs(std::string_view command, const std::optional<std::string>& args_json);

  // A required argument: a missing key fails with "command {} missing required key {}".
  template <class T>
  std::expected<T, std::string> required(std::string_view key) const {
    const records::json::Value* value = find(key);
    if (bytes_) return std::unexpected(bytes_failure(key));
    if (value == nullptr) {
      return std::unexpected(failure(key, fmt::format("command {} missing required key {}", command_, key)));
    }
    return read<T>(key, *value);
  }

  // An optional argument: absent or null reads as none.
  template <class T>
  std::expected<std::optional<T>, std::string> optional(std::string_view key) const {
    const records::json::Value* value = find(key);
    if (bytes_) return std::unexpected(bytes_failure(key));
    if (value == nullptr || value->is_null()) return std::optional<T>();
    auto read_value = read<T>(key, *value);
    if (!read_value) return std::unexpected(std::move(read_value).error());
    return std::optional<T>(std::move(*read_value));
  }

  [[nodiscard]] const std::string& command() const { return command_; }

 private:
  // A record with reading rules of its own (DownloadOptions visits its keys sorted) is read by them; every
  // other value by its codec.
  template <class T>
  std::expected<T, std::string> read(std::string_view key, const records::json::Value& value) const {
    if constexpr (requires {
                    { T::deserialize(value) } -> std::same_as<records::json::Outcome<T>>;
                  }) {
      auto read_value = T::deserialize(value);
      if (!read_value) return std::unexpected(failure(key, read_value.error().text()));
      return std::move(*read_value);
    } else {
      T out{};
      if (auto status = records::json::Codec<T>::read(value, out); !status) {
        return std::unexpected(failure(key, status.error().text()));
      }
      return out;
    }
  }

  [[nodiscard]] const records::json::Value* find(std::string_view key) const;
  [[nodiscard]] std::string failure(std::string_view key, std::string_view detail) const;
  [[nodiscard]] std::string bytes_failure(std::string_view key) const;

  std::string command_;
  bool bytes_;
  records::json::Value object_;
};

// A shared state by its name in the command table: present, or the failure answer that says it is not managed.
template <class S>
std::expected<std::shared_ptr<S>, std::string> take_state(const std::shared_ptr<S>& state, std::string_view name,
                                                          std::string_view command) {
  if (!state) {
    return refuse(fmt::format(
        "state not managed for field `{}` on command `{}`. You must call `.manage()` before using this command",
        name, command));
  }
  return state;
}

}  // namespace vd::commands
