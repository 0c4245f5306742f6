#pragma once

#include <string>

namespace vd::service::sync {

// The sync bearer token from the user's keyring (item name "sync-token"); empty when there is none.
[[nodiscard]] std::string keyring_sync_token();

}  // namespace vd::service::sync
