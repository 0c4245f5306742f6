#include "startup/startup.h"

int main(int argc, char** argv) { return vd::startup::run(argc, argv); }
