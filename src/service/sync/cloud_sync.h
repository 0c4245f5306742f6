#pragma once

#include <string>

#include "app/error.h"
#include "service/sync/bundle_transfer.h"
#include "service/sync/sync_states.h"

namespace vd::service::sync {

// PUTs a fresh bundle, in its compact form, to the settings' sync endpoint with "Authorization: Bearer <token>".
// Fails with "Sync endpoint not configured" before anything else when there is no endpoint, AppError::Http when
// no answer comes within 30 seconds, and "Cloud sync push failed (HTTP <status>)" outside 2xx: a redirect is
// never followed, so it fails the push too. A bundle that a pull would refuse (its size, a text) is not sent.
[[nodiscard]] app::Status cloud_sync_push(const SyncStates& states);

// GETs a bundle from the endpoint, following redirects (the token goes only to the endpoint's own host), and
// applies it (any version; replace mode merges the captures before the settings). A body over kBundleByteLimit
// is refused without reading more of it, and a body that is no bundle is AppError::Http; a text over the bounds
// is refused as well. None of these changes anything. Answers "Pulled {} new tasks from cloud" or "Full cloud
// sync completed".
[[nodiscard]] app::Result<std::string> cloud_sync_pull(const SyncStates& states, SyncMode mode);

}  // namespace vd::service::sync
