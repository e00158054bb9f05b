// A saved session reopens with its routing: the mixer saved and restored by
// lilv, the host library of jalv and Ardour, as a host saves a session (the
// plug-in's state, its port values included), then restored into a new
// instance in a new world, mixes as the first did.
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/urid/urid.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/built_plugins.h"

namespace {

// The lookup compares whole URIs, so the space stays written as %20; any other spelling finds no
// plug-in, and the test stops at its first assertion.
constexpr const char* kMixer = "urn:patchloom:tolvane%20ZR_Matrix16X16";
constexpr uint32_t kFrames = 512;

// Numbers URIs in the order they are first mapped. The list starts with one empty entry, so the
// first URI gets 1 and the second 2, and 0 stays free because LV2 reserves it for "no URID". An id
// is also its URI's index in the list, which is what unmap relies on.
struct Urids {
  std::map<std::string, LV2_URID> ids;
  std::vector<std::string> uris{""};
  static LV2_URID map(LV2_URID_Map_Handle h, const char* uri) {
    auto* u = static_cast<Urids*>(h);
    // A URI already present keeps its old id: emplace then changes nothing and reports false, so
    // the list does not grow and both containers stay in step.
    auto [it, made] = u->ids.emplace(uri, static_cast<LV2_URID>(u->uris.size()));
    if (made) u->uris.push_back(uri);
    return it->second;
  }
  static const char* unmap(LV2_URID_Unmap_Handle h, LV2_URID id) {
    auto* u = static_cast<Urids*>(h);
    return id < u->uris.size() ? u->uris[id].c_str() : nullptr;
  }
};

// One mixer in its own lilv world, every port on a buffer of its own.
struct Mixer {
  LilvWorld* world;
  const LilvPlugin* plugin = nullptr;
  LilvInstance* instance = nullptr;
  Urids urids;
  // Both structs point at this object's own urids, so a Mixer must stay where it was built. A copy
  // would point into the original and free the same world twice.
  LV2_URID_Map map{&urids, Urids::map};
  LV2_URID_Unmap unmap{&urids, Urids::unmap};
  std::vector<std::vector<float>> buffers;

  Mixer() : world(lilv_world_new()) {
    lilv_world_load_all(world);
    LilvNode* uri = lilv_new_uri(world, kMixer);
    plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
    lilv_node_free(uri);
    // Leaves instance null as well, which is why the test checks instance before it touches a
    // port.
    if (plugin == nullptr) return;
    const LV2_Feature mapFeature{LV2_URID__map, &map};
    const LV2_Feature* features[] = {&mapFeature, nullptr};
    instance = lilv_plugin_instantiate(plugin, 48000.0, features);
    buffers.resize(lilv_plugin_get_num_ports(plugin));
    LilvNode* audio = lilv_new_uri(world, LV2_CORE__AudioPort);
    for (uint32_t k = 0; k < buffers.size(); ++k) {
      const LilvPort* port = lilv_plugin_get_port_by_index(plugin, k);
      // An audio port gets a full block of 512 samples, any other port a single float. The buffer
      // is sized before its address goes to the plug-in, because assigning may move it.
      buffers[k].assign(lilv_port_is_a(plugin, port, audio) ? kFrames : 1, 0.0f);
      if (instance) lilv_instance_connect_port(instance, k, buffers[k].data());
    }
    lilv_node_free(audio);
  }
  ~Mixer() {
    // The instance goes first, since it was made from a plug-in that belongs to the world.
    if (instance) lilv_instance_free(instance);
    lilv_world_free(world);
  }
  // Returns null for an unknown symbol. The plug-in must have been found, and callers that use the
  // result directly count on the symbol existing.
  float* port(const char* symbol) {
    LilvNode* s = lilv_new_string(world, symbol);
    const LilvPort* p = lilv_plugin_get_port_by_symbol(plugin, s);
    lilv_node_free(s);
    return p ? buffers[lilv_port_get_index(plugin, p)].data() : nullptr;
  }
  // lilv calls this for port values while it builds the state. The type id comes from the same
  // Urids as the map passed to lilv, so both sides agree on the number.
  static const void* portValue(const char* symbol, void* self, uint32_t* size, uint32_t* type) {
    auto* m = static_cast<Mixer*>(self);
    const float* v = m->port(symbol);
    *size = sizeof(float);
    *type = Urids::map(&m->urids, LV2_ATOM__Float);
    return v;
  }
  // The counterpart used on restore: an unknown symbol or a value that is not the size of a float
  // is skipped, and the type is not looked at.
  static void setPortValue(const char* symbol, void* self, const void* value, uint32_t size,
                           uint32_t) {
    if (float* v = static_cast<Mixer*>(self)->port(symbol); v && size == sizeof(float))
      *v = *static_cast<const float*>(value);
  }
  // One run with a ramp on Source 3; Target 5's samples.
  std::vector<float> run() {
    float* src = port("source_3");
    for (uint32_t i = 0; i < kFrames; ++i) src[i] = static_cast<float>(i) / kFrames;
    lilv_instance_run(instance, kFrames);
    const float* out = port("target_5");
    return std::vector<float>(out, out + kFrames);
  }
};

TEST(Lv2Session, ASavedMixerReopensWithItsRouting) {
  // Must be set before a Mixer is made, because loading the world reads it to find the bundles.
  setenv("LV2_PATH", (built::binFolder() + "../lv2").c_str(), 1);
  // The process id keeps test runs going on at the same time out of each other's folder.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("lv2-session-" + std::to_string(getpid()));
  std::vector<float> before;
  {
    // The first mixer lives only in this block, so it is gone before the second is made and the
    // saved folder is what carries the gain across.
    Mixer first;
    ASSERT_NE(first.instance, nullptr);
    *first.port("gain_3_5") = 42.5f;
    lilv_instance_activate(first.instance);
    before = first.run();
    LilvState* state =
        lilv_state_new_from_instance(first.plugin, first.instance, &first.map, nullptr, nullptr,
                                     nullptr, dir.c_str(), Mixer::portValue, &first, 0, nullptr);
    ASSERT_NE(state, nullptr);
    ASSERT_EQ(lilv_state_save(first.world, &first.map, &first.unmap, state, nullptr, dir.c_str(),
                              "session.ttl"),
              0);
    lilv_state_free(state);
  }
  Mixer second;
  ASSERT_NE(second.instance, nullptr);
  LilvState* state =
      lilv_state_new_from_file(second.world, &second.map, nullptr, (dir / "session.ttl").c_str());
  ASSERT_NE(state, nullptr);
  lilv_state_restore(state, second.instance, Mixer::setPortValue, &second, 0, nullptr);
  lilv_state_free(state);
  EXPECT_EQ(*second.port("gain_3_5"), 42.5f);
  lilv_instance_activate(second.instance);
  const std::vector<float> after = second.run();
  EXPECT_EQ(after, before);
  // Sample 256 of the ramp is 256/512 = 0.5, and a gain of 42.5 scales by 0.425, giving 0.2125.
  // Two silent runs would have passed the comparison above.
  EXPECT_FLOAT_EQ(after[kFrames / 2], 0.5f * 0.425f);  // the route is there, not silence
  std::filesystem::remove_all(dir);
}

}  // namespace
