#include <fstream>
#include <string>

#include "platform/environment.h"
#include "platform/read_file.h"
#include "startup/startup.h"
#include "update/update_origin.h"

// The application with its update origin taken from the environment, so that an end-to-end test can point it at
// a loopback host and a key it made. A driven application cannot report its exit status, so this one also writes
// it to a file.
int main(int argc, char** argv) {
  vd::update::UpdateOrigin origin;
  origin.host = vd::platform::env_text("VD_E2E_UPDATE_HOST").value_or("");
  origin.publisher_key =
      vd::platform::read_whole_file(vd::platform::env_text("VD_E2E_UPDATE_KEY").value_or("")).value_or("");
  origin.ca_file = vd::platform::env_text("VD_E2E_UPDATE_CA");
  const int status = vd::startup::run(argc, argv, origin);
  if (const auto path = vd::platform::env_text("VD_E2E_EXIT_STATUS")) std::ofstream(*path) << status;
  return status;
}
