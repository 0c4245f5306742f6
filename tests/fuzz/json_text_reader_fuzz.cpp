// Feeds arbitrary documents to the text and byte readers. Beyond not crashing, every document that reads must
// write and read back to an equal value, and both layouts must read back alike.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "records/capture.h"
#include "records/download_task.h"
#include "records/json/json.h"
#include "records/json/utf8.h"

namespace {

using namespace vd::records;

template <class T>
void check_round_trip(const T& value) {
  for (auto layout : {json::Layout::Pretty, json::Layout::Compact}) {
    auto text = json::to_text(value, layout);
    if (!text) continue;  // a path that is not UTF-8 is refused, nothing else
    auto back = json::from_bytes<T>(*text);
    if (!back || !(*back == value)) std::abort();
  }
}

template <class T>
void exercise(std::string_view input) {
  auto text = json::from_text<T>(input);
  auto bytes = json::from_bytes<T>(input);
  // On UTF-8 input the two readers must agree.
  if (json::is_valid_utf8(input) && text.has_value() != bytes.has_value()) std::abort();
  if (bytes) check_round_trip(*bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  exercise<std::vector<DownloadTask>>(input);
  exercise<std::vector<CapturedMedia>>(input);
  exercise<MediaCapturedPayload>(input);
  exercise<std::vector<TaskStatus>>(input);
  exercise<json::UtcTime>(input);
  exercise<double>(input);
  return 0;
}
