// plughost: a command-line host for Patchloom plug-in libraries.
#include <csignal>
#include <cstdlib>
#include <iostream>

#include "plughost/commands/cli.h"
#include "plughost/commands/render_isolation.h"
#include "plughost/commands/validate_values.h"
#include "tool/exit_status.h"
#include "validate/validate.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

// Started with a standard stream closed (`2>&-`), the next file opened, an
// output, would take its number, and messages would be written into it.
// Each closed one is given /dev/null, read-only: what is written to it
// still fails, so a report to a closed standard output is an output failure.
void keepStandardStreamsTaken() {
#if !defined(_WIN32)
  // open() takes the lowest free number: this one, those below being taken.
  for (int fd = 0; fd <= 2; ++fd)
    if (fcntl(fd, F_GETFD) == -1 && open("/dev/null", O_RDONLY) != fd)
      std::_Exit(tool::exitCode(tool::ExitStatus::Internal));
#endif
}

}  // namespace

int main(int argc, char** argv) {
  keepStandardStreamsTaken();
#if !defined(_WIN32)
  // A reader of the standard output that goes away (`| head`, `| grep -q`)
  // makes writes fail, with exit status 6 once the work is done, rather than
  // end plughost, or its watched child, in the middle: a render's files and
  // play's recording and saved patch are still written. Ignored here, it is
  // ignored in every child plughost starts of itself too.
  std::signal(SIGPIPE, SIG_IGN);
#endif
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
