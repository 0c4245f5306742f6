#include "startup/setup.h"

#include "engine/tools/provision.h"

namespace vd::startup {

void setup(shell::Shell& /*shell*/, platform::Runtime& runtime) {
  runtime.block_on([] { engine::tools::ensure_ytdlp_at_startup(); });
}

}  // namespace vd::startup
