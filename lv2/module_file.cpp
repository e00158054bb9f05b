/*
 * Loads modules from throwaway copies and learns about them by running short-lived instances. Each
 * load uses a freshly named file, so the dynamic loader treats it as a separate library instead of
 * handing back one already loaded. Libraries that the modules link have to be preloaded first,
 * since a copy does not lie beside them.
 */
#include "lv2/module_file.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "host/audio_instance.h"

namespace lv2wrap {

std::vector<host::PinInfo> describeModule(const host::PluginLibrary& library) {
  host::AudioInstance probe(library);
  std::vector<host::PinInfo> pins = probe.pins();
  probe.close();
  return pins;
}

bool asksForTime(const host::PluginLibrary& library) {
  host::AudioInstance::Options options;
  // The answer is read from the recorded calls, so recording must be on before the instance is
  // made.
  options.recordCalls = true;
  host::AudioInstance probe(library, options);
  probe.open();
  probe.announceInputs();
  for (int k = 0; k < 4; ++k) probe.processBlock(probe.blockSize());
  probe.close();
  return !host::callsWith(probe.calls, AH_GET_TIME_INFO).empty();
}

// The handles are not kept, so the libraries stay loaded for the life of the process. The first
// failure throws and leaves the earlier ones loaded.
void preloadLibraries(const std::vector<std::string>& paths) {
  for (const std::string& path : paths)
    if (dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL) == nullptr)
      throw host::LoadError(path + ": " + dlerror());
}

namespace {

bool copyAll(int from, int to) {
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = read(from, buffer, sizeof buffer);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // write may take less than asked: of 65536 bytes it may accept 40000, and the next turn sends
    // the other 25536 from there.
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = write(to, buffer + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      done += w;
    }
  }
}

}  // namespace

namespace {

// One copy in `folder`, loaded; its name is gone once it is loaded.
std::unique_ptr<host::PluginLibrary> loadCopyIn(const std::string& folder,
                                                const std::string& path) {
  std::string name = folder + "/patchloom-lv2-XXXXXX";
  // mkstemp creates the file and replaces the X's in place, so name holds the real path from here
  // on.
  const int to = mkstemp(name.data());
  if (to < 0) throw host::LoadError(name + ": cannot make a private copy: " + std::strerror(errno));
  const int from = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const bool copied = from >= 0 && copyAll(from, to);
  // Saved before the close calls, which may change errno.
  const int err = errno;
  if (from >= 0) close(from);
  close(to);
  if (!copied) {
    unlink(name.c_str());
    throw host::LoadError(path + ": cannot copy: " + std::strerror(err));
  }
  try {
    std::unique_ptr<host::PluginLibrary> lib = host::PluginLibrary::load(name);
    // The loaded library stays mapped after its name is removed, so no file is left behind.
    unlink(name.c_str());
    return lib;
  } catch (const host::LoadError& e) {
    unlink(name.c_str());
    // Named as the file the caller gave, not as its copy.
    std::string why = e.what();
    for (size_t at; (at = why.find(name)) != std::string::npos;) why.replace(at, name.size(), path);
    throw host::LoadError(why);
  }
}

}  // namespace

std::unique_ptr<host::PluginLibrary> loadPrivateCopy(const std::string& path) {
  // A temporary folder may be mounted without execution; the user's cache
  // folder is the next place.
  std::vector<std::string> folders;
  const char* tmp = std::getenv("TMPDIR");
  folders.push_back(tmp && *tmp ? tmp : "/tmp");
  const char* cache = std::getenv("XDG_CACHE_HOME");
  const char* home = std::getenv("HOME");
  if (cache && *cache) folders.push_back(cache);
  else if (home && *home) folders.push_back(std::string(home) + "/.cache");
  // Needs no end test: the last folder's error is rethrown, and there is at least one folder. Any
  // LoadError moves on to the next folder, even one about path itself.
  for (size_t k = 0;; ++k) {
    try {
      return loadCopyIn(folders[k], path);
    } catch (const host::LoadError&) {
      if (k + 1 == folders.size()) throw;
    }
  }
}

}  // namespace lv2wrap
