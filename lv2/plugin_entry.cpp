// The LV2 plug-in binary: one file for every module. Its bundle's
// module.cfg names the module; the plug-in's URI and ports come from the
// module's identity and pin list exactly as the bundle writer made them.
#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/core/lv2.h>
#include <lv2/time/time.h>
#include <lv2/urid/urid.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "lv2/bundle_config.h"
#include "lv2/module_file.h"
#include "lv2/module_runner.h"
#include "lv2/port_map.h"
#include "lv2/turtle.h"

namespace lv2wrap {
namespace {

// What one bundle's plug-in is, read once at load.
struct Bundle {
  std::string path;
  BundleConfig config;
  std::string modulePath;
  // descriptor.URI points into this string, so it must not change once the descriptor is filled
  // in.
  std::string uri;
  PortMap map;
  // instantiate() recognises its bundle by the address of this member, so a Bundle must stay where
  // it is once the host has seen it.
  LV2_Descriptor descriptor{};
  LV2_Lib_Descriptor lib{};
};

// instantiate() fills this by position, so the order of the members and the order of its URI list
// must change together. All are 0 when the host offers no URID map.
struct Urids {
  LV2_URID sequence, object, blank, position, bpm, speed, bar, barBeat, beatsPerBar, beat;
  LV2_URID atomFloat, atomDouble, atomLong, atomInt;
};

constexpr size_t kMaxChanges = 64;  // transport changes kept per run

struct Instance {
  const Bundle* bundle;
  // Declared before the runner, which holds a reference to it: members are destroyed in reverse
  // order, so the runner closes its audio instance while the library is still loaded.
  std::unique_ptr<host::PluginLibrary> library;
  std::unique_ptr<ModuleRunner> runner;
  Urids urid{};
  const LV2_Atom_Sequence* time = nullptr;
  TransportChange changes[kMaxChanges];
  double beatsPerBar = 4.0;  // as the host last gave it
  bool failed = false;
};

std::mutex& bundlesMutex() {
  static std::mutex m;
  return m;
}
// Holds pointers so that each Bundle keeps its address as the map grows. Callers take
// bundlesMutex() first.
std::map<std::string, std::unique_ptr<Bundle>>& bundles() {
  static std::map<std::string, std::unique_ptr<Bundle>> b;
  return b;
}

// The size is checked along with the type, so that number() does not read past the end of a short
// atom.
bool isNumber(const Urids& u, const LV2_Atom* a) {
  return a != nullptr && ((a->type == u.atomFloat && a->size >= sizeof(float)) ||
                          (a->type == u.atomDouble && a->size >= sizeof(double)) ||
                          (a->type == u.atomLong && a->size >= sizeof(int64_t)) ||
                          (a->type == u.atomInt && a->size >= sizeof(int32_t)));
}

double number(const Urids& u, const LV2_Atom* a, double otherwise) {
  if (a == nullptr) return otherwise;
  if (a->type == u.atomFloat && a->size >= sizeof(float))
    return reinterpret_cast<const LV2_Atom_Float*>(a)->body;
  if (a->type == u.atomDouble && a->size >= sizeof(double))
    return reinterpret_cast<const LV2_Atom_Double*>(a)->body;
  if (a->type == u.atomLong && a->size >= sizeof(int64_t))
    return static_cast<double>(reinterpret_cast<const LV2_Atom_Long*>(a)->body);
  if (a->type == u.atomInt && a->size >= sizeof(int32_t))
    return reinterpret_cast<const LV2_Atom_Int*>(a)->body;
  return otherwise;
}

// One time:Position object into a change; the object's size was checked
// against the sequence, and every property is checked against the object.
bool readPosition(const Urids& u, const LV2_Atom_Object* obj, TransportChange& c,
                  double& beatsPerBar) {
  if (obj->body.otype != u.position) return false;
  const LV2_Atom *bpm = nullptr, *speed = nullptr, *bar = nullptr, *barBeat = nullptr,
                 *bpb = nullptr, *beat = nullptr;
  // The properties follow the object body one after another, each a header and its value, padded
  // to 8 bytes.
  const char* p = reinterpret_cast<const char*>(&obj->body) + sizeof(LV2_Atom_Object_Body);
  const char* end = reinterpret_cast<const char*>(&obj->body) + obj->atom.size;
  while (p + sizeof(LV2_Atom_Property_Body) <= end) {
    const auto* prop = reinterpret_cast<const LV2_Atom_Property_Body*>(p);
    const size_t whole = sizeof(LV2_Atom_Property_Body) + prop->value.size;
    // Checked before the value is read: a size that runs past the object ends the walk, and the
    // properties found so far still count.
    if (whole > static_cast<size_t>(end - p)) break;
    // A property of a type that holds no number is left out.
    const LV2_Atom* value = &prop->value;
    if (!isNumber(u, value)) {
    } else if (prop->key == u.bpm) {
      bpm = value;
    } else if (prop->key == u.speed) {
      speed = value;
    } else if (prop->key == u.bar) {
      bar = value;
    } else if (prop->key == u.barBeat) {
      barBeat = value;
    } else if (prop->key == u.beatsPerBar) {
      bpb = value;
    } else if (prop->key == u.beat) {
      beat = value;
    }
    // The stored size leaves out the padding. A float property has a 16-byte header and 4 bytes of
    // value, 20 in all, so the next one starts 24 bytes on.
    p += lv2_atom_pad_size(static_cast<uint32_t>(whole));
  }
  // The bar length is kept in the instance, because a later position may give bar and barBeat
  // without it. Zero, negative or non-finite lengths are not taken over.
  const double perBar = number(u, bpb, beatsPerBar);
  if (perBar > 0.0 && std::isfinite(perBar)) beatsPerBar = perBar;
  if (bpm) {
    c.hasTempo = true;
    c.tempo = number(u, bpm, 120.0);
  }
  if (speed) {
    c.hasSpeed = true;
    c.speed = number(u, speed, 0.0);
  }
  // An absolute beat wins over bar and barBeat. Without it, bar 2 and barBeat 1.5 at 4 beats a bar
  // give 2 * 4 + 1.5 = 9.5.
  if (beat) {
    c.hasPosition = true;
    c.beatPosition = number(u, beat, 0.0);
  } else if (bar || barBeat) {
    c.hasPosition = true;
    c.beatPosition = number(u, bar, 0.0) * beatsPerBar + number(u, barBeat, 0.0);
  }
  return true;
}

// Collects the run's transport changes into in.changes and returns how many there are. An
// unconnected port or an atom that is no sequence gives 0, and the transport runs on as it was.
size_t readChanges(Instance& in, uint32_t frames) {
  const LV2_Atom_Sequence* seq = in.time;
  if (seq == nullptr || seq->atom.type != in.urid.sequence) return 0;
  size_t n = 0;
  const char* p = reinterpret_cast<const char*>(&seq->body) + sizeof(LV2_Atom_Sequence_Body);
  const char* end = reinterpret_cast<const char*>(&seq->body) + seq->atom.size;
  while (p + sizeof(LV2_Atom_Event) <= end) {
    const auto* ev = reinterpret_cast<const LV2_Atom_Event*>(p);
    const size_t whole = sizeof(LV2_Atom_Event) + ev->body.size;
    if (whole > static_cast<size_t>(end - p)) break;
    if ((ev->body.type == in.urid.object || ev->body.type == in.urid.blank) &&
        ev->body.size >= sizeof(LV2_Atom_Object_Body)) {
      TransportChange c;
      const int64_t at = ev->time.frames;
      // Times outside the run are pulled to its edges: with 256 frames, -3 becomes 0 and 300
      // becomes 256. The runner applies a change at `frames` after its last stretch.
      c.frame = at < 0 ? 0 : (at > frames ? frames : static_cast<uint32_t>(at));
      // ModuleRunner::run() needs frame order, so a change stamped 40 after one at 100 is moved to
      // 100.
      if (n > 0 && c.frame < in.changes[n - 1].frame) c.frame = in.changes[n - 1].frame;
      if (readPosition(in.urid, reinterpret_cast<const LV2_Atom_Object*>(&ev->body), c,
                       in.beatsPerBar)) {
        if (n < kMaxChanges) in.changes[n++] = c;
        else in.changes[n - 1] = c;  // a flood keeps its latest change
      }
    }
    p += lv2_atom_pad_size(static_cast<uint32_t>(whole));
  }
  return n;
}

LV2_Handle instantiate(const LV2_Descriptor* descriptor, double rate, const char*,
                       const LV2_Feature* const* features) {
  const Bundle* bundle = nullptr;
  {
    std::lock_guard<std::mutex> lock(bundlesMutex());
    for (const auto& [path, b] : bundles())
      if (&b->descriptor == descriptor) bundle = b.get();
  }
  const LV2_URID_Map* map = nullptr;
  for (int k = 0; features && features[k]; ++k)
    if (std::strcmp(features[k]->URI, LV2_URID__map) == 0)
      map = static_cast<const LV2_URID_Map*>(features[k]->data);
  // Written as a negation so that a NaN rate is refused too.
  if (bundle == nullptr || !(rate > 0.0)) return nullptr;
  // Without the map the atoms at the time port could not be told apart; a module with no time port
  // can do without it.
  if (map == nullptr && bundle->map.timePort >= 0) return nullptr;
  try {
    auto in = std::make_unique<Instance>();
    in->bundle = bundle;
    in->library = loadPrivateCopy(bundle->modulePath);
    in->runner = std::make_unique<ModuleRunner>(*in->library, bundle->map, rate);
    auto m = [&](const char* uri) { return map ? map->map(map->handle, uri) : LV2_URID{0}; };
    in->urid = {m(LV2_ATOM__Sequence),
                m(LV2_ATOM__Object),
                m(LV2_ATOM__Blank),
                m(LV2_TIME__Position),
                m(LV2_TIME__beatsPerMinute),
                m(LV2_TIME__speed),
                m(LV2_TIME__bar),
                m(LV2_TIME__barBeat),
                m(LV2_TIME__beatsPerBar),
                m(LV2_TIME_PREFIX "beat"),
                m(LV2_ATOM__Float),
                m(LV2_ATOM__Double),
                m(LV2_ATOM__Long),
                m(LV2_ATOM__Int)};
    // The host owns the instance from here until it calls cleanup(). Exceptions end in the catch
    // below, since the caller is a C interface.
    return in.release();
  } catch (...) {
    return nullptr;
  }
}

// The time port is read here by readChanges(); the runner only stores its pointer, as no list of
// its own matches that kind.
void connectPort(LV2_Handle h, uint32_t port, void* data) {
  auto* in = static_cast<Instance*>(h);
  if (static_cast<int>(port) == in->bundle->map.timePort)
    in->time = static_cast<const LV2_Atom_Sequence*>(data);
  in->runner->connect(port, data);
}

void activate(LV2_Handle h) {
  try {
    static_cast<Instance*>(h)->runner->activate();
  } catch (...) {
    // A module that cannot be opened stays silent: run() sees no instance.
  }
}

// Both a throw in this run and an earlier one end at silence(), which overwrites the frames
// already written in this run.
void run(LV2_Handle h, uint32_t frames) {
  auto* in = static_cast<Instance*>(h);
  if (!in->failed) {
    try {
      const size_t n = readChanges(*in, frames);
      in->runner->run(frames, in->changes, n);
      return;
    } catch (...) {
      // A module that threw is not called again; its outputs fall silent.
      in->failed = true;
    }
  }
  in->runner->silence(frames);
}

void deactivate(LV2_Handle h) { static_cast<Instance*>(h)->runner->deactivate(); }

void cleanup(LV2_Handle h) { delete static_cast<Instance*>(h); }

const void* extensionData(const char*) { return nullptr; }

const LV2_Descriptor* pluginAt(LV2_Lib_Handle handle, uint32_t index);
void forget(LV2_Lib_Handle);

// Returns the one Bundle of a path, or null when its configuration or module cannot be loaded; a
// failure is not remembered, so the next call tries again. The lock is held throughout, so two
// threads cannot load the same bundle at once.
const Bundle* loadBundle(const char* bundlePath) {
  if (bundlePath == nullptr) return nullptr;
  std::lock_guard<std::mutex> lock(bundlesMutex());
  auto& all = bundles();
  if (auto it = all.find(bundlePath); it != all.end()) return it->second.get();
  auto b = std::make_unique<Bundle>();
  b->path = bundlePath;
  if (!b->path.empty() && b->path.back() != '/') b->path += '/';
  if (!readBundleConfig(b->path, b->config)) return nullptr;
  b->modulePath = b->path + b->config.module;
  try {
    std::vector<std::string> libraries;
    for (const std::string& l : b->config.libraries) libraries.push_back(b->path + l);
    // Must come before the module is loaded, as the copy lies outside the bundle's folder and
    // could not find these libraries there.
    preloadLibraries(libraries);
    // This copy serves only to read the identity and pins and is unloaded at the end of the block,
    // so the URI and port map kept from it must own their text.
    std::unique_ptr<host::PluginLibrary> lib = loadPrivateCopy(b->modulePath);
    const ModuleProperties& id = lib->identity();
    b->uri = pluginUri(id.uniqueId ? id.uniqueId : "");
    b->map =
        mapPorts(describeModule(*lib), BundleOptions{b->config.matrixPin, b->config.transport});
  } catch (...) {
    return nullptr;
  }
  b->descriptor = {b->uri.c_str(), instantiate, connectPort,  activate, run,
                   deactivate,     cleanup,     extensionData};
  // The handle is the Bundle itself, which pluginAt() casts back. Moving the unique_ptr into the
  // map below does not change that address.
  b->lib = {b.get(), sizeof(LV2_Lib_Descriptor), forget, pluginAt};
  // If the key is already there, emplace keeps the old entry and this returns it, so descriptors
  // handed out earlier stay valid.
  return all.emplace(b->path, std::move(b)).first->second.get();
}

// The host counts up from 0 until it gets null, so a bundle shows exactly one plug-in.
const LV2_Descriptor* pluginAt(LV2_Lib_Handle handle, uint32_t index) {
  return index == 0 ? &static_cast<const Bundle*>(handle)->descriptor : nullptr;
}

void forget(LV2_Lib_Handle) {}  // bundles stay until the binary is unloaded

}  // namespace
}  // namespace lv2wrap

extern "C" LV2_SYMBOL_EXPORT const LV2_Lib_Descriptor* lv2_lib_descriptor(
    const char* bundlePath, const LV2_Feature* const*) {
  const lv2wrap::Bundle* b = lv2wrap::loadBundle(bundlePath);
  return b != nullptr ? &b->lib : nullptr;
}
