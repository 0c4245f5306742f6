#pragma once

#include <vector>

#include "app/error.h"
#include "records/capture.h"

namespace vd::service::sync {

// What bundles need of the captured-stream list: the browser monitor implements it.
class CaptureList {
 public:
  virtual ~CaptureList() = default;

  // The list as the page shows it: media URLs only, in capture priority order.
  [[nodiscard]] virtual std::vector<records::CapturedMedia> list_captures() = 0;
  // Adds the entries that are media URLs and not yet stored, to the store and to the list in memory.
  [[nodiscard]] virtual app::Status merge_captures(const std::vector<records::CapturedMedia>& captures) = 0;
};

}  // namespace vd::service::sync
