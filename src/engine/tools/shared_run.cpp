/*
 * Runs work that yields a path through the single flight, turning a throw into an ordinary failure
 * and a missing outcome into the cancelled error.
 */
#include "engine/tools/shared_run.h"

#include <exception>

namespace vd::engine::tools {

SharedRun::Outcome SharedRun::run(const platform::CancelToken& token, const Work& work) {
  auto outcome = flight_.run(token, [&work](const platform::CancelToken& own_token) -> Outcome {
    // Caught inside the flight, so waiting callers share this failure instead of starting the work
    // again.
    try {
      return work(own_token);
    } catch (const std::exception& error) {
      return app::fail(app::AppError::other(error.what()));
    } catch (...) {
      return app::fail(app::AppError::other("unknown exception"));
    }
  });
  if (!outcome) {
    return app::fail(app::cancelled_error());
  }
  return std::move(*outcome);
}

}  // namespace vd::engine::tools
