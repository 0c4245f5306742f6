#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/cancel_token.h"

namespace vd::platform {

// Secrets of this application in the user's keyring (the desktop's Secret Service, through libsecret). An item
// is found by two attributes, "application" = "RizuviDodizEdivededir" and "name" = `name`; a user adds one with
//   secret-tool store --label="RizuviDodizEdivededir sync token" application RizuviDodizEdivededir name sync-token
// Values are never logged.

// The stored value, or none when there is no such item or the keyring cannot be reached. Blocks while the
// keyring answers (it may ask the user to unlock it), at most a minute and never after `cancel` trips.
[[nodiscard]] std::optional<std::string> lookup_secret(std::string_view name, const CancelToken& cancel = {});

}  // namespace vd::platform
