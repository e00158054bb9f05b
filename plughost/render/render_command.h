// `plughost render`: runs a patch for its length and writes its outputs
// (WAV files, plots, every panel's picture), then a summary.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "plughost/patch/patch.h"

namespace plughost {

struct RenderOptions {
  std::string patchFile;
  std::string outputDir = ".";
  std::string savePatch;  // empty: none
  bool quiet = false;
  // How long one request into a plug-in may take before the render is
  // stopped as hung; 0: no limit. Only a render in a child is watched.
  double timeoutSeconds = 10.0;
  std::vector<std::string> pluginDirs;
  PatchOverrides overrides;  // --sample-rate, --block-size, --length, --set
};

// Throws ToolError (PatchError included) with the exit status to give.
void renderPatch(const RenderOptions& options, std::ostream& out, std::ostream& err);

}  // namespace plughost
