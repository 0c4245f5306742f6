#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "records/capture.h"
#include "records/download_task.h"
#include "service/sync/sync_bundle.h"
#include "service/sync/sync_states.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace vd::service::sync::test_support {

// An in-memory capture list that merges by media URL, and can be told to refuse a merge or to run `on_merge`
// first.
class MemoryCaptures : public CaptureList {
 public:
  std::vector<records::CapturedMedia> items;
  std::optional<app::AppError> merge_failure;
  std::function<void()> on_merge;
  int merges = 0;

  std::vector<records::CapturedMedia> list_captures() override { return items; }
  app::Status merge_captures(const std::vector<records::CapturedMedia>& captures) override;
};

// The bundle's fixed sample parts, as a golden file holds them.
[[nodiscard]] records::DownloadTask sample_task(std::string id, records::TaskStatus status);
[[nodiscard]] records::CapturedMedia sample_capture(std::string media_url);
[[nodiscard]] SyncBundle sample_bundle();

// A fixture file beside the tests.
[[nodiscard]] std::filesystem::path fixture(const std::string& name);

// The executable's folder and the data folder pointed at temporary ones, a task manager, the settings and an
// in-memory capture list wired as the application wires them.
class SyncTest : public ::testing::Test {
 protected:
  SyncTest();
  ~SyncTest() override;

  // The task manager's list as it stands, and tasks.json / config.json as saved.
  [[nodiscard]] std::vector<records::DownloadTask> listed() const;
  [[nodiscard]] std::vector<records::DownloadTask> saved_tasks() const;
  [[nodiscard]] std::optional<app::AppConfig> saved_config() const;
  void set_tasks(std::vector<records::DownloadTask> tasks) const;

  vd::test::TempDir exe;
  vd::test::TempDir data;
  vd::test::ScopedEnv env;
  MemoryCaptures captures;
  SyncStates states;
  std::string token;
};

}  // namespace vd::service::sync::test_support
