// Loads the plug-in named on the command line with the kit's host library,
// opens an audio instance and runs a block: exit 0 when all of it worked.
#include <cstdio>
#include <exception>

#include "host/audio_instance.h"
#include "host/plugin_library.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  try {
    auto lib = host::PluginLibrary::load(argv[1]);
    host::AudioInstance instance(*lib);
    instance.open();
    instance.processBlock(64);
    std::printf("%s %d %s\n", lib->identity().name, lib->version(),
                instance.isOpen() ? "open" : "closed");
    return instance.isOpen() ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
