#pragma once

#include <cstdint>
#include <string_view>

#include "app/error.h"
#include "engine/intelligence/extract_context.h"
#include "engine/intelligence/resolved_media.h"
#include "platform/cancel_token.h"

namespace vd::engine::intelligence {

// One way of turning a URL into media. Implementations hold no state, so one instance serves any number of
// analyses at once.
class Extractor {
 public:
  virtual ~Extractor() = default;

  // The fixed name, also the `resolver` of its results and the prefix of its failure lines.
  [[nodiscard]] virtual std::string_view name() const = 0;
  // Higher runs earlier in the analyser's default order.
  [[nodiscard]] virtual std::uint8_t priority() const = 0;
  // Whether to try this extractor for the URL; cheap and without I/O.
  [[nodiscard]] virtual bool can_handle(std::string_view url, const ExtractContext& context) const = 0;
  // Blocks until the media is found or the attempt fails. Every transfer and child process it starts takes
  // `cancel`, so a cancel or a passed deadline ends the call promptly (with an error).
  [[nodiscard]] virtual app::Result<ResolvedMedia> extract(std::string_view url, const ExtractContext& context,
                                                           const platform::CancelToken& cancel) const = 0;
};

// True for text starting with "http://" or "https://", compared case-sensitively.
[[nodiscard]] bool is_http_url(std::string_view url);

}  // namespace vd::engine::intelligence
