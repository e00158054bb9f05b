// `plughost play`: runs a patch in real time, each panel in a window of its
// own, the listened signals on the system's sound output; records what was
// played and saves the edited patch.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace plughost {

struct PlayOptions {
  std::string patchFile;
  std::vector<std::string> listen;  // "module.pin"; empty: the patch's first WAV output
  std::string record;               // WAV file of what was played; empty: none
  std::string savePatch;            // empty: none
  std::optional<double> seconds;    // --for; else until stopped
  bool withDevice = true;           // --audio none: the clock alone keeps the time
  std::vector<std::string> pluginDirs;
  double timeoutSeconds = 10.0;  // a plug-in this long in one request is stopped (0: never)
};

// Throws ToolError (PatchError included) with the exit status to give.
void playPatch(const PlayOptions& options, std::ostream& out, std::ostream& err);

}  // namespace plughost
