/*
 * Starts the program, handing startup the built-in update origin.
 */
#include "startup/startup.h"
#include "update/update_origin.h"

int main(int argc, char** argv) { return vd::startup::run(argc, argv, vd::update::built_in_update_origin()); }
