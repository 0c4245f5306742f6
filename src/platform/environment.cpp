/*
 * Reads environment variables as optional text, copying each value out of getenv's storage and
 * turning unset, non-UTF-8 and, in env_non_empty, empty values into nullopt.
 */
#include "platform/environment.h"

#include <cstdlib>

#include "platform/unicode.h"

namespace vd::platform {

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !is_valid_utf8(value)) {
    return std::nullopt;
  }
  return std::string(value);
}

std::optional<std::string> env_non_empty(const char* name) {
  auto value = env_text(name);
  if (value && value->empty()) {
    return std::nullopt;
  }
  return value;
}

}  // namespace vd::platform
