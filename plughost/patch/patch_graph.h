// A patch made real: the libraries loaded, the modules placed with their
// pin values, the wires checked and put in order, and the graph run block
// by block as a host runs it. Signal wires copy the source's buffer into
// the input (several wires into one input add up) and carry each output's
// status to the inputs it feeds, at the stamped sample clock; panel wires
// carry every value the panel writes, message by message.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "plughost/patch/library_finder.h"
#include "plughost/patch/module_node.h"
#include "plughost/patch/patch.h"
#include "plughost/patch/transport_timeline.h"

namespace plughost {

// A signal the outputs read: one audio-side signal pin of one module.
struct SignalTap {
  ModuleNode* node = nullptr;
  int audioIndex = -1;
  std::string label;  // "module.pin"
};

// Told before and after the graph calls into a module (its block, an
// action on it, a value a wire carries to it), so that a host running
// panels on another thread can make one request at a time per library.
class LibraryGate {
 public:
  virtual void enter(ModuleNode& node) = 0;
  virtual void leave(ModuleNode& node) = 0;

 protected:
  ~LibraryGate() = default;
};

class PatchGraph {
 public:
  // Loads and checks everything; throws PatchError or ToolError.
  PatchGraph(const Patch& patch, const std::vector<std::string>& pluginDirs);
  ~PatchGraph();

  const Patch& patch() const { return patch_; }
  // The file loaded for each /libraries entry, in the patch's order.
  const std::vector<std::string>& libraryFiles() const { return libraryFiles_; }
  const TransportTimeline& timeline() const { return timeline_; }
  int blockSize() const { return patch_.transport.blockSize; }
  const std::vector<std::unique_ptr<ModuleNode>>& modules() const { return nodes_; }
  ModuleNode& module(const std::string& name) const;
  // The order the modules run in each block.
  const std::vector<ModuleNode*>& order() const { return order_; }

  SignalTap tap(const PinRef& ref) const;
  // The tapped pin's buffer, valid for the current block.
  const float* samples(const SignalTap& t) const { return t.node->audio().buffer(t.audioIndex); }

  // Opens the audio parts in running order, then the panels, and gives them
  // the patch's values.
  void open();
  // Runs the actions due at or before `sample` that have not run yet.
  void runActionsDue(int64_t sample);
  // A module given "panelSize": "fit" gets the size of its whole grid as its
  // pins now stand; others keep their size.
  void fitPanel(ModuleNode& node);
  // Carries a value the panel of `from` wrote into its pin `pin` along
  // every wire from that pin.
  void carryPanelValue(ModuleNode& from, int pin, const host::PinValue& value);
  // Without a gate (render) nothing is told.
  void setGate(LibraryGate* gate) { gate_ = gate; }
  // One block: every module in order, over the transport's segments.
  void renderBlock(int count, const std::vector<TransportSegment>& transport);

  // The patch with every pin as it is now, for --save-patch: the actions
  // are left out because their effect is in the pin values.
  Json savedPatch() const;

  // How deep panel writes may carry on through value wires, each write
  // delivering the next from inside the call that made it. Loops are
  // refused at load; this bounds the stack whatever a plug-in does.
  static constexpr int kValueWireDepth = 32;
  // Panel writes that were kept in their pin but not carried on, because
  // they came at that depth.
  long undeliveredWrites() const { return undeliveredWrites_; }
  // What rendered, but perhaps not as meant (a stored matrix the panel read
  // nothing from), one line each, for notes.
  const std::vector<std::string>& notes() const { return notes_; }
  // The modules whose text input `pin` no wire feeds and neither the patch
  // nor an action gives a value: they never get that text.
  std::vector<std::pair<const ModuleNode*, std::string>> unfedTextInputs(const char* pin) const;

 private:
  struct SignalSource {
    ModuleNode* node;
    int audioIndex;
  };
  struct FedInput {
    int audioIndex;
    std::vector<SignalSource> sources;
  };
  struct SignalWire {
    ModuleNode* from;
    int fromAudio;
    ModuleNode* to;
    int toAudio;
  };
  struct ValueWire {
    ModuleNode* from;
    int fromPin;
    ModuleNode* to;
    int toPin;
    std::string path;  // of the patch's wire
  };
  struct Setting {
    int pin;
    host::PinValue value;
  };
  struct Action {
    int64_t sample;
    const PatchAction* given;
    ModuleNode* node;
    std::vector<Setting> settings;
  };

  const host::PinInfo& findPin(const ModuleNode& node, const std::string& pin,
                               const std::string& path) const;
  std::vector<Setting> resolveSettings(const ModuleNode& node,
                                       const std::vector<PinSetting>& settings) const;
  void resolveWires();
  void orderModules();
  void refuseValueLoops() const;
  void resolveActions();
  void routeStatus(ModuleNode& node, int audioIndex, int32_t status, int32_t clock);
  void routePanelValue(ModuleNode& node, int pin);
  void runAction(const Action& a);
  void mousePoint(const Action& a, int& x, int& y) const;
  void checkCell(const Action& a) const;
  // `path`: where the store was given; empty: the module's own pins.
  void checkStore(size_t module, const std::string& path = "");
  void feedInputs(ModuleNode& node, int count);
  [[noreturn]] void fail(const std::string& path, const std::string& message) const;

  Patch patch_;
  TransportTimeline timeline_;
  LibraryFinder finder_;                            // outlives the modules made from its libraries
  std::vector<std::string> libraryFiles_;           // by /libraries entry
  std::vector<std::unique_ptr<ModuleNode>> nodes_;  // patch order
  std::vector<std::vector<Setting>> settings_;      // by module, patch order
  std::vector<ModuleNode*> order_;
  std::vector<SignalWire> signalWires_;
  std::vector<ValueWire> valueWires_;
  std::vector<std::vector<FedInput>> fedInputs_;  // by module, patch order
  std::vector<Action> actions_;                   // by time
  size_t nextAction_ = 0;
  int valueDepth_ = 0;  // nesting of routePanelValue
  long undeliveredWrites_ = 0;
  std::vector<std::string> notes_;
  LibraryGate* gate_ = nullptr;
  std::vector<ModuleNode::Segment> segments_;  // of the current block, kept to spare allocations
};

}  // namespace plughost
