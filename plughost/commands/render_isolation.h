// A render (and play) runs in a child process (this program again, with a hidden first
// argument), watched by the plughost the user started. The child tells, in a
// small memory it shares with its watcher, which library, module and
// request it is inside; so when a plug-in crashes the child, ends it, or
// stays in one request longer than the watchdog's time, the watcher names
// it, removes the child's temporary output files and exits with
// PluginFailed. Natively posix_spawn and a shared file mapping; on Windows
// (and wine) CreateProcess and a shared view of the same file.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "host/request_watch.h"
#include "plughost/play/play_command.h"
#include "plughost/render/render_command.h"

namespace plughost {

constexpr const char* kRenderChildArgument = "__render-child";

// In main, first: runs the child's render and returns its exit status, or
// -1 if this process is not a render child.
int runRenderChild(int argc, const char* const* argv);

// Starts the render child for `args` (the command line after the program:
// "render", ...), waits for it under the watchdog and returns the exit
// status to give. Falls back to rendering in this process if no child can
// be started.
int superviseRender(const RenderOptions& options, const std::vector<std::string>& args,
                    std::ostream& out, std::ostream& err);

// What a supervised run is watched for.
struct Supervision {
  double timeoutSeconds;                 // one request longer than this is a hang (0: never)
  std::string outputDir;                 // searched for the child's temporary files ("": none)
  std::vector<std::string> outputFiles;  // single outputs: their folders are searched too
  const char* work;                      // "render", "play": named in messages
  bool passInterrupts;                   // Ctrl+C goes to the child, which ends the work itself
  // If set, the child's standard output and error go into this file, for
  // the watcher to read, instead of being shared.
  std::string capture = "";
  // The file the child writes its descriptions into (info, list), apart
  // from what its plug-ins print; removed, as the capture is, if the work
  // is interrupted.
  std::string report = "";
};

// Starts the child for `args`, waits for it under the watchdog and returns
// the exit status to give; -1 if no child could be started.
int supervise(const Supervision& watched, const std::vector<std::string>& args, std::ostream& out,
              std::ostream& err);

// The same for play: every thread's requests are watched, and Ctrl+C
// reaches play in the child, which saves and ends.
int supervisePlay(const PlayOptions& options, const std::vector<std::string>& args,
                  std::ostream& out, std::ostream& err);

// "LIBRARY: module "M": process request: WHAT"
std::string pluginFailure(const std::string& library, const std::string& module,
                          host::Request request, const std::string& what);

}  // namespace plughost
