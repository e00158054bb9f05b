// plughost: a command-line host for Patchloom plug-in libraries.
#include <iostream>

#include "plughost/commands/cli.h"
#include "plughost/commands/render_isolation.h"
#include "plughost/commands/validate_values.h"
#include "validate/validate.h"

int main(int argc, char** argv) {
  validate::usePatchValues(plughost::validatePatchValues());
  // `plughost validate` runs each check in a child: this program again.
  const int child = validate::runValidateChild(argc, argv);
  if (child >= 0) return child;
  // `plughost render` runs the render in a child: this program again.
  const int renderChild = plughost::runRenderChild(argc, argv);
  if (renderChild >= 0) return renderChild;
  return plughost::finishStandardOutput(
      plughost::runCommandLine(argc, argv, std::cout, std::cerr, true), std::cerr);
}
