#pragma once

#include <vector>

#include "engine/browser/browser_monitor.h"
#include "service/sync/capture_list.h"

namespace vd::service::sync {

// The browser monitor's capture list as bundles use it. The monitor must outlive this view.
class MonitorCaptureList final : public CaptureList {
 public:
  explicit MonitorCaptureList(engine::browser::BrowserMonitor& monitor) : monitor_(monitor) {}

  [[nodiscard]] std::vector<records::CapturedMedia> list_captures() override { return monitor_.list_captures(); }
  [[nodiscard]] app::Status merge_captures(const std::vector<records::CapturedMedia>& captures) override {
    return monitor_.merge_captures(captures);
  }

 private:
  engine::browser::BrowserMonitor& monitor_;
};

}  // namespace vd::service::sync
