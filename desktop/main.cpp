/*
 * Hands the command line to run_desktop and returns its exit code.
 */
#include "desktop/startup/run_desktop.h"

int main(int argc, char** argv) { return bw::run_desktop(argc, argv); }
