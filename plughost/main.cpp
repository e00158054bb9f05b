// plughost: a command-line host for Patchloom plug-in libraries.
#include <iostream>

#include "plughost/cli.h"
#include "validate/validate.h"

int main(int argc, char** argv) {
  // `plughost validate` runs each check in a child: this program again.
  const int child = validate::runValidateChild(argc, argv);
  if (child >= 0) return child;
  return plughost::runCommandLine(argc, argv, std::cout, std::cerr);
}
