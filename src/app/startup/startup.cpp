#include "app/startup/startup.h"

#include "app/logging.h"

namespace vd::app {

int run(int /*argc*/, char** /*argv*/) {
  log::init_logging();
  return 0;
}

}  // namespace vd::app
