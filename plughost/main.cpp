// plughost: a command-line host for Patchloom plug-in libraries.
#include <iostream>

#include "plughost/cli.h"

int main(int argc, char** argv) { return plughost::runCommandLine(argc, argv, std::cout, std::cerr); }
