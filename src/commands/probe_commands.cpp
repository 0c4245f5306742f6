#include "commands/probe_commands.h"

#include "engine/probe/probe_session.h"

namespace vd::commands {

Answer cancel_probe(const CallArgs& /*args*/, const States& /*states*/) {
  engine::probe::ProbeSession::instance().cancel_previous_probe();
  return answer_null();
}

}  // namespace vd::commands
