/*
 * Asks the keyring anew on each call and keeps no copy.
 */
#include "service/sync/sync_token.h"

#include "platform/secrets.h"

namespace vd::service::sync {

std::string keyring_sync_token() { return platform::lookup_secret("sync-token").value_or(std::string()); }

}  // namespace vd::service::sync
