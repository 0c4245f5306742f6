/*
 * Turns a set cancel flag into an error to return; an absent flag counts as not cancelled.
 */
#include "engine/downloader/download_request.h"

namespace vd::engine::downloader {

app::Status check_cancelled(const std::optional<platform::CancelToken>& cancel) {
  if (cancel && cancel->is_cancelled()) {
    return app::fail(app::cancelled_error());
  }
  return {};
}

}  // namespace vd::engine::downloader
