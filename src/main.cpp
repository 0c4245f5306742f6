#include "app/startup/startup.h"

int main(int argc, char** argv) { return vd::app::run(argc, argv); }
