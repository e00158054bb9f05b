/*
 * Turns a parsed patch into a running graph of plugin modules, then drives their audio and panels.
 * The constructor loads the libraries, builds a node for each module and resolves names into
 * wires, settings, actions and a run order, throwing at the first thing it cannot accept. open()
 * then starts the audio parts before the panels, and must come before any rendering. Signals are
 * pulled from the source buffers just before a module runs, while panel values and output statuses
 * are pushed along the wires from callbacks. Wires, order and settings all refer to entries of
 * nodes_, so that list must stay unchanged after construction.
 */
#include "plughost/patch/patch_graph.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>

#include "plughost/patch/panel_grid.h"
#include "plughost/patch/pin_values.h"
#include "plughost/patch/suggestion.h"

namespace plughost {

namespace {

// The gate is told of the end of a call into a module however it ends.
struct GateScope {
  LibraryGate* gate;
  ModuleNode& node;
  GateScope(LibraryGate* g, ModuleNode& n) : gate(g), node(n) {
    // A null gate is allowed and makes the scope do nothing. If enter() throws, the destructor
    // does not run, so leave() is called just for an enter() that returned.
    if (gate) gate->enter(node);
  }
  ~GateScope() {
    if (gate) gate->leave(node);
  }
  // A copy would call leave() a second time for one enter().
  GateScope(const GateScope&) = delete;
  GateScope& operator=(const GateScope&) = delete;
};

}  // namespace

// Does not return. The checks below rely on that: the code after a failed test goes on to use the
// pointer or optional that was tested.
void PatchGraph::fail(const std::string& path, const std::string& message) const {
  throw PatchError(patch_.file, path, message);
}

// The order of the steps matters. Wires need the nodes; settings need the wires, because a value
// for a fed pin is refused; actions need the wires too, as they resolve settings of their own. The
// callbacks capture this, so the graph must stay at one address.
PatchGraph::PatchGraph(const Patch& patch, const std::vector<std::string>& pluginDirs)
    : patch_(patch), timeline_(patch.transport, patch.file), finder_(pluginDirs) {
  // Libraries are all loaded before the first module is built, so a bad one is reported under its
  // alias even if no module uses it. libraryFiles_ keeps the same order as patch_.libraries.
  for (const auto& [alias, entry] : patch_.libraries) {
    const std::string path = childPath("/libraries", alias);
    try {
      libraryFiles_.push_back(finder_.locate(entry, patch_.directory));
      finder_.load(libraryFiles_.back());
    } catch (const tool::ToolError& e) {
      // The status is passed on unchanged; just the message gains the place in the patch.
      throw tool::ToolError(e.status, patch_.file + ": at " + path + ": " + e.what());
    }
  }
  for (const PatchModule& m : patch_.modules) {
    // The search has no end test of its own: it relies on the module's library being listed in the
    // patch. The index found serves libraryFiles_ as well.
    size_t lib = 0;
    while (patch_.libraries[lib].first != m.library) ++lib;
    try {
      nodes_.push_back(std::make_unique<ModuleNode>(m.name, finder_.load(libraryFiles_[lib]),
                                                    static_cast<float>(patch_.transport.sampleRate),
                                                    patch_.transport.blockSize));
    } catch (const host::LoadError& e) {
      throw tool::ToolError(tool::ExitStatus::LibraryFailed,
                            patch_.file + ": at " + m.path + ": " + e.what());
    }
    // The node is held through a unique_ptr, so its address stays the same while nodes_ grows.
    // Wires and actions keep plain pointers to it.
    ModuleNode& node = *nodes_.back();
    if (m.panelSize) {
      if (!node.panel()) fail(m.path + "/panelSize", "module \"" + m.name + "\" has no panel part");
      node.panel()->size = PanelSize{m.panelSize->first, m.panelSize->second};
    }
    // fitPanel() later reads the panel and its grid without testing them, which this check makes
    // possible.
    if (m.panelFit && (!node.panel() || !panelGrid(node)))
      fail(m.path + "/panelSize", "module \"" + m.name + "\" has no grid panel to fit (one with " +
                                      kGridPinNames + " pins); expected [width, height]");
    node.onOutputStatus = [this](ModuleNode& n, int a, int32_t status, int32_t clock) {
      routeStatus(n, a, status, clock);
    };
    node.onPanelWrote = [this](ModuleNode& n, int d) { routePanelValue(n, d); };
  }
  // resolveWires() indexes this list by module, so it needs its full size first.
  fedInputs_.resize(nodes_.size());
  resolveWires();
  refuseValueLoops();
  for (size_t k = 0; k < nodes_.size(); ++k)
    settings_.push_back(resolveSettings(*nodes_[k], patch_.modules[k].pins));
  orderModules();
  resolveActions();
}

PatchGraph::~PatchGraph() {
  // Panels close before the audio parts, each module's parts before the next
  // module's, while every library is still loaded.
  for (auto& node : nodes_)
    if (node->panel()) node->panel()->close();
  // Done here rather than left to the members' own destruction, whose order follows their
  // declaration. In the destructor's body the library finder is still alive.
  nodes_.clear();
}

// A linear search that throws instead of returning null, so callers can use the result directly.
ModuleNode& PatchGraph::module(const std::string& name) const {
  for (const auto& node : nodes_)
    if (node->name() == name) return *node;
  throw PatchError(patch_.file, "/modules", "no module named \"" + name + "\"");
}

// Throws if the module has no such pin. The message offers the closest name when there is one, and
// otherwise lists the names the module does have.
const host::PinInfo& PatchGraph::findPin(const ModuleNode& node, const std::string& pin,
                                         const std::string& path) const {
  if (const host::PinInfo* info = node.pinByName(pin)) return *info;
  std::string names;
  std::vector<std::string> candidates;
  for (const host::PinInfo& p : node.pins()) {
    names += (names.empty() ? "\"" : ", \"") + p.name + "\"";
    candidates.push_back(p.name);
  }
  const std::string meant = closestName(pin, candidates);
  fail(path, "module \"" + node.name() + "\" (" +
                 (node.library().identity().name ? node.library().identity().name : "?") +
                 ") has no pin \"" + pin + "\"" +
                 (meant.empty() ? "; expected one of " + (names.empty() ? "(no pins)" : names)
                                : "; did you mean \"" + meant + "\"?"));
}

// Turns named settings into pin indexes with typed values, for the patch's starting values and for
// Set actions alike. It reads both wire lists, so it must run after resolveWires(); before that,
// values for fed pins would pass. Properties are accepted as well as inputs.
std::vector<PatchGraph::Setting> PatchGraph::resolveSettings(
    const ModuleNode& node, const std::vector<PinSetting>& settings) const {
  std::vector<Setting> out;
  for (const PinSetting& s : settings) {
    const host::PinInfo& pin = findPin(node, s.pin, s.path);
    if (pin.desc.direction == PIN_OUT)
      fail(s.path, "pin \"" + pin.name + "\" is an output; expected an input or property to set");
    for (const SignalWire& w : signalWires_)
      if (w.to == &node && w.toAudio == pin.audioIndex && pin.audioIndex >= 0)
        fail(s.path, "pin \"" + pin.name + "\" is fed by a wire; expected no value for it");
    for (const ValueWire& w : valueWires_)
      if (w.to == &node && w.toPin == pin.descriptionIndex)
        fail(s.path, "pin \"" + pin.name + "\" is fed by a wire; expected no value for it");
    // The stored number is the description index, which open() uses to look the pin up in pins().
    out.push_back({pin.descriptionIndex, pinValueFromJson(pin, s.value, patch_.file, s.path)});
  }
  return out;
}

void PatchGraph::resolveWires() {
  for (const PatchWire& w : patch_.wires) {
    ModuleNode& from = module(w.from.module);
    ModuleNode& to = module(w.to.module);
    const host::PinInfo& out = findPin(from, w.from.pin, w.from.path);
    const host::PinInfo& in = findPin(to, w.to.pin, w.to.path);
    if (out.desc.direction != PIN_OUT)
      fail(w.from.path, "expected an output pin; \"" + out.name + "\" is " +
                            (out.desc.direction == PIN_IN ? "an input" : "a property"));
    if (in.desc.direction != PIN_IN)
      fail(w.to.path, "expected an input pin; \"" + in.name + "\" is " +
                          (in.desc.direction == PIN_OUT ? "an output" : "a property"));
    if (out.desc.dataType != in.desc.dataType)
      fail(w.path, std::string("cannot wire a ") + host::dataTypeName(out.desc.dataType) +
                       " output to a " + host::dataTypeName(in.desc.dataType) +
                       " input; expected pins of one data type");
    // Signal wires join audio buffers and are kept by audio index. The other data types become
    // value wires, kept by description index, since they are delivered through setValue().
    if (out.desc.dataType == PT_SIGNAL) {
      if (out.audioIndex < 0 || in.audioIndex < 0)
        fail(w.path, "expected signal pins of the audio parts");
      signalWires_.push_back({&from, out.audioIndex, &to, in.audioIndex});
      // Sources are gathered per input. Wires from A and B into one input of C give one entry with
      // two sources, which feedInputs() sums. An entry is created just before its first source is
      // added, so its list is not empty.
      auto& fed = fedInputs_[static_cast<size_t>(
          std::find_if(nodes_.begin(), nodes_.end(),
                       [&](const auto& n) { return n.get() == &to; }) -
          nodes_.begin())];
      auto it = std::find_if(fed.begin(), fed.end(),
                             [&](const FedInput& f) { return f.audioIndex == in.audioIndex; });
      if (it == fed.end()) it = fed.insert(fed.end(), FedInput{in.audioIndex, {}});
      it->sources.push_back({&from, out.audioIndex});
    } else {
      // Value wires are driven by the panel's write callback, so an output the panel does not
      // write would have nothing to carry it.
      if (!out.isPanel() || !from.panel())
        fail(w.from.path, "expected a signal output or a panel output; the audio part of \"" +
                              from.name() + "\" does not write \"" + out.name + "\"");
      valueWires_.push_back({&from, out.descriptionIndex, &to, in.descriptionIndex, w.path});
    }
  }
}

void PatchGraph::orderModules() {
  // A source runs before every module its signals feed; among modules free
  // to run, the one placed first in the patch.
  const size_t n = nodes_.size();
  // Counts wires, not distinct sources. With two wires from A to B, B waits at 2, and placing A
  // takes off both.
  std::vector<int> waiting(n, 0);
  auto indexOf = [&](const ModuleNode* m) {
    for (size_t k = 0; k < n; ++k)
      if (nodes_[k].get() == m) return k;
    return n;
  };
  for (const SignalWire& w : signalWires_) ++waiting[indexOf(w.to)];
  std::vector<bool> placed(n, false);
  for (size_t round = 0; round < n; ++round) {
    size_t next = n;
    // Stops at the lowest free index, which gives patch order among modules that are ready.
    for (size_t k = 0; k < n && next == n; ++k)
      if (!placed[k] && waiting[k] == 0) next = k;
    if (next == n) {
      // What is left waits on a loop; a module the loop only feeds feeds
      // nothing left in turn, and is let go until the loop alone remains.
      std::vector<bool> inLoop(n);
      // For A and B feeding each other and B also feeding C, all three are left over. C feeds
      // nothing that remains, so it is dropped, and the message names A and B.
      for (size_t k = 0; k < n; ++k) inLoop[k] = !placed[k];
      for (bool pruned = true; pruned;) {
        pruned = false;
        for (size_t k = 0; k < n; ++k) {
          if (!inLoop[k]) continue;
          const bool feedsTheRest =
              std::any_of(signalWires_.begin(), signalWires_.end(), [&](const SignalWire& w) {
                return w.from == nodes_[k].get() && inLoop[indexOf(w.to)];
              });
          if (!feedsTheRest) inLoop[k] = false, pruned = true;
        }
      }
      std::string cycle;
      for (size_t k = 0; k < n; ++k)
        if (inLoop[k]) cycle += (cycle.empty() ? "\"" : ", \"") + nodes_[k]->name() + "\"";
      fail("/wires", "the signal wires form a loop through " + cycle +
                         "; expected every signal to flow one way");
    }
    placed[next] = true;
    order_.push_back(nodes_[next].get());
    // Each wire is released once, as its source is placed. A module wired to itself keeps waiting
    // for itself and ends up in the loop report.
    for (const SignalWire& w : signalWires_)
      if (w.from == nodes_[next].get()) --waiting[indexOf(w.to)];
  }
}

void PatchGraph::refuseValueLoops() const {
  // A panel's write is carried at once, from inside the call that made it:
  // around a loop of text or value wires it would come back for ever. Depth
  // first over the modules; a wire to a module still on the path closes a
  // loop.
  const size_t n = nodes_.size();
  auto indexOf = [&](const ModuleNode* m) {
    for (size_t k = 0; k < n; ++k)
      if (nodes_[k].get() == m) return k;
    return n;
  };
  // OnPath marks modules whose visit has not finished. Done ones are skipped, so two routes that
  // meet again at one module are not taken for a loop.
  enum class Mark { New, OnPath, Done };
  std::vector<Mark> mark(n, Mark::New);
  std::vector<size_t> path;
  std::function<void(size_t)> visit = [&](size_t k) {
    mark[k] = Mark::OnPath;
    path.push_back(k);
    for (const ValueWire& w : valueWires_) {
      if (w.from != nodes_[k].get()) continue;
      const size_t next = indexOf(w.to);
      if (mark[next] == Mark::OnPath) {
        std::string loop;
        // The path is printed from where the loop begins, not from where the search did. With the
        // path A, B, C and a wire from C to B, the message reads B -> C -> B and leaves out A.
        for (auto it = std::find(path.begin(), path.end(), next); it != path.end(); ++it)
          loop += "\"" + nodes_[*it]->name() + "\" -> ";
        fail(w.path, "the text and value wires form a loop: " + loop + "\"" + nodes_[next]->name() +
                         "\"; expected every panel value to flow one way");
      }
      if (mark[next] == Mark::New) visit(next);
    }
    path.pop_back();
    mark[k] = Mark::Done;
  };
  for (size_t k = 0; k < n; ++k)
    if (mark[k] == Mark::New) visit(k);
}

void PatchGraph::resolveActions() {
  for (const PatchAction& a : patch_.actions) {
    ModuleNode& node = module(a.module);
    // The action keeps a pointer to its entry in the patch, so those entries must outlive it and
    // stay where they are.
    Action action{timeline_.toSample(a.at), &a, &node, {}};
    if (a.kind == PatchAction::Kind::Set) {
      action.settings = resolveSettings(node, a.settings);
    } else {
      if (!node.panel())
        fail(a.path + "/module",
             "module \"" + node.name() + "\" has no panel part to use the mouse on");
      // checkCell() and mousePoint() read the grid without testing it when a cell is given,
      // relying on this check.
      if (a.point.source && !panelGrid(node))
        fail(a.point.path, std::string("a cell needs a grid panel with ") + kGridPinNames +
                               " pins; expected \"x\" and \"y\" for this module");
    }
    actions_.push_back(std::move(action));
  }
  // The stable sort keeps actions that fall on the same sample in the order the patch gives them.
  std::stable_sort(actions_.begin(), actions_.end(),
                   [](const Action& a, const Action& b) { return a.sample < b.sample; });
}

// Accepts signal inputs as well as outputs. The tap holds a plain pointer to the node, so it must
// not be used after the graph is gone.
SignalTap PatchGraph::tap(const PinRef& ref) const {
  ModuleNode& node = module(ref.module);
  const host::PinInfo& pin = findPin(node, ref.pin, ref.path);
  if (pin.desc.dataType != PT_SIGNAL || pin.audioIndex < 0)
    fail(ref.path, "expected a signal pin; \"" + pin.name + "\" is a " +
                       host::dataTypeName(pin.desc.dataType) + " pin");
  return SignalTap{&node, pin.audioIndex, ref.text()};
}

void PatchGraph::open() {
  for (size_t k = 0; k < nodes_.size(); ++k) {
    ModuleNode& node = *nodes_[k];
    // For such a panel the values of its own pins are held back here and sent once it is open, or
    // its built-in settings would overwrite them. The other values go in before the audio part
    // opens.
    const bool panelLater = node.panel() && !patch_.modules[k].initialised;
    for (const Setting& s : settings_[k])
      if (!(panelLater && node.pins()[s.pin].isPanel())) node.audio().writeValue(s.pin, s.value);
  }
  // Audio parts open sources first, and all of them before the first panel, so a panel's write can
  // be carried to modules whose audio part is already open.
  for (ModuleNode* node : order_) node->openAudio();
  for (size_t k = 0; k < nodes_.size(); ++k) {
    ModuleNode& node = *nodes_[k];
    if (!node.panel()) continue;
    if (patch_.modules[k].initialised) {
      node.openPanel(true);
      fitPanel(node);
      continue;
    }
    // A newly placed panel writes its built-in settings; the patch's values
    // then reach it as the user would set them. Texts come last, because a
    // new grid size clears a stored matrix.
    node.openPanel(false);
    // Pass 0 sends the panel pins that are not text, and pass 1 the text ones.
    for (int pass = 0; pass < 2; ++pass)
      for (const Setting& s : settings_[k]) {
        const host::PinInfo& pin = node.pins()[s.pin];
        if (pin.isPanel() && (pin.desc.dataType == PT_TEXT) == (pass == 1))
          node.setValue(s.pin, s.value);
      }
    fitPanel(node);
  }
  // Waits until every panel is open, because a panel opened later can still send values over wires
  // to a module handled earlier.
  for (size_t k = 0; k < nodes_.size(); ++k) checkStore(k);
  // Cells of a grid whose size no action changes are checked before the render.
  for (const Action& a : actions_) {
    // Any Set on the same module counts as a possible resize, whatever pin it sets. The cells of
    // such modules are left to the check in runAction().
    bool resized = false;
    for (const Action& b : actions_)
      resized = resized || (b.node == a.node && b.given->kind == PatchAction::Kind::Set);
    if (!resized && a.given->kind != PatchAction::Kind::Set) checkCell(a);
  }
}

void PatchGraph::routeStatus(ModuleNode& node, int audioIndex, int32_t status, int32_t clock) {
  for (const SignalWire& w : signalWires_) {
    if (w.from != &node || w.fromAudio != audioIndex) continue;
    // An input that several outputs feed streams while any of them does.
    int32_t combined = status;
    // The inputs are compared by module and audio index, leaving out the wire being handled. If A
    // stops while B still streams into the same input, the module is told streaming and so goes on
    // processing B's signal.
    for (const SignalWire& other : signalWires_)
      if (other.to == w.to && other.toAudio == w.toAudio && &other != &w) {
        const auto& seen = other.from->audio().outputStatus();
        // The other source may not have reported a status for this output yet, so the index is
        // tested against the size.
        if (other.fromAudio < static_cast<int>(seen.size()) &&
            seen[other.fromAudio].status == STATUS_STREAMING)
          combined = STATUS_STREAMING;
      }
    w.to->queueStatus(clock, w.toAudio, combined);
  }
}

void PatchGraph::routePanelValue(ModuleNode& node, int pin) {
  // setValue() on a wired module can make its panel write in turn, which comes back here while the
  // first call is still running. The limit bounds that recursion; a write beyond it is not
  // delivered, just counted.
  if (valueDepth_ >= kValueWireDepth) {
    ++undeliveredWrites_;
    return;
  }
  // The depth is restored by the destructor, so an exception from a module does not leave the
  // count raised.
  struct Nested {
    int& depth;
    explicit Nested(int& d) : depth(++d) {}
    ~Nested() { --depth; }
  } nested(valueDepth_);
  carryPanelValue(node, pin, node.value(pin));
}

void PatchGraph::carryPanelValue(ModuleNode& from, int pin, const host::PinValue& value) {
  for (const ValueWire& w : valueWires_) {
    if (w.from != &from || w.fromPin != pin) continue;
    // This runs inside the call that made the write, so the gate can be entered for the target
    // while it is still entered for the source. Enter and leave therefore nest.
    const GateScope gated(gate_, *w.to);
    w.to->setValue(w.toPin, value);
  }
}

void PatchGraph::mousePoint(const Action& a, int& x, int& y) const {
  const MousePoint& p = a.given->point;
  if (p.x) {
    x = *p.x;
    y = *p.y;
    return;
  }
  // The middle of the cell: columns are targets, rows are sources.
  const PanelGrid grid = *panelGrid(*a.node);
  const int columnSpacing = grid.columnSpacing, rowSpacing = grid.rowSpacing;
  // Cells are numbered from 1. With a column spacing of 15, target 3 gives 2 * 15 + 7 = 37. The
  // product is taken in 64 bits and narrowed at the end.
  x = static_cast<int>((*p.target - 1) * int64_t{columnSpacing} + columnSpacing / 2);
  y = static_cast<int>((*p.source - 1) * int64_t{rowSpacing} + rowSpacing / 2);
}

// A cell outside the grid would press some other pixel of the panel, or
// none: refused, since it cannot be what was meant.
void PatchGraph::checkCell(const Action& a) const {
  const MousePoint& p = a.given->point;
  // An action given by pixel position has no source and passes unchecked.
  if (!p.source) return;
  const PanelGrid grid = *panelGrid(*a.node);
  const bool source = *p.source > grid.sources;
  if (!source && *p.target <= grid.targets) return;
  fail(p.path + (source ? "/source" : "/target"),
       std::string(source ? "source " : "target ") +
           std::to_string(source ? *p.source : *p.target) + " is outside the " +
           std::to_string(grid.sources) + " x " + std::to_string(grid.targets) + " grid of \"" +
           a.node->name() + "\"; expected a source from 1 to " + std::to_string(grid.sources) +
           " and a target from 1 to " + std::to_string(grid.targets));
}

// Adds a note when the stored matrix text cannot be read, or just in part, for the present grid;
// it does not stop the run. Modules without the pins, grid or panel this needs are passed over.
// The given path names the setting to blame; when it is empty, the patch's own setting is looked
// for.
void PatchGraph::checkStore(size_t k, const std::string& given) {
  ModuleNode& node = *nodes_[k];
  const host::PinInfo* store = node.pinByName(kStorePin);
  const host::PinInfo* sent = node.pinByName("Matrix Values");
  const std::optional<PanelGrid> grid = panelGrid(node);
  if (!store || !sent || !grid || !node.panel()) return;
  const std::string& text = node.value(store->descriptionIndex).text;
  const std::string unread = storeProblem(text, *grid, node.value(sent->descriptionIndex).text);
  const std::string partly = unread.empty() ? storePartlyRead(text, *grid) : "";
  const std::string why = unread.empty() ? partly : unread;
  if (why.empty()) return;
  std::string path = given.empty() ? patch_.modules[k].path + "/pins" : given;
  if (given.empty())
    for (const PinSetting& s : patch_.modules[k].pins)
      if (s.pin == kStorePin) path = s.path;
  // Text over 40 characters is cut to 37 plus three dots, so at most 40 are shown.
  const std::string shown = text.size() > 40 ? text.substr(0, 37) + "..." : text;
  // A path that begins with "--" stands alone; others get the patch file's name in front.
  notes_.push_back((path.rfind("--", 0) == 0 ? path : patch_.file + ": at " + path) + ": the \"" +
                   kStorePin + "\" of \"" + node.name() + "\", \"" + shown + "\": " + why +
                   (unread.empty()
                        ? "; the rest of the grid shows zeros"
                        : "; the grid shows zeros and the mixer gets an all-zero matrix"));
}

void PatchGraph::runAction(const Action& a) {
  const PatchAction& given = *a.given;
  if (given.kind == PatchAction::Kind::Set) {
    // All the values go in before the store is checked, so it is judged against the grid size the
    // whole action leaves behind.
    for (const Setting& s : a.settings) a.node->setValue(s.pin, s.value);
    for (const PinSetting& s : given.settings)
      if (s.pin == kStorePin)
        for (size_t k = 0; k < nodes_.size(); ++k)
          if (nodes_[k].get() == a.node) checkStore(k, s.path);
    return;
  }
  // Repeated here although open() checks some cells, because an earlier Set may have changed the
  // grid since.
  checkCell(a);
  host::PanelInstance& panel = *a.node->panel();
  int x = 0, y = 0;
  mousePoint(a, x, y);
  if (given.kind == PatchAction::Kind::DoubleClick) {
    for (int click = 0; click < 2; ++click) {
      panel.mouseDown(x, y, given.keys);
      panel.mouseUp(x, y, given.keys);
    }
    return;
  }
  // A drag moves one pixel per mouse event, as a hand does.
  panel.mouseDown(x, y, given.keys);
  // The loop ends one step past the target. For 3 pixels it moves to y-1, y-2 and y-3; for -2, to
  // y+1 and y+2. For 0 the extra condition keeps it from running, and the press is followed
  // straight by the release.
  const int step = given.pixels < 0 ? -1 : 1;
  for (int moved = step; moved != given.pixels + step && given.pixels != 0; moved += step)
    panel.mouseMove(x, y - moved, given.keys);
  panel.mouseUp(x, y - given.pixels, given.keys);
}

// Runs what is due at or before the given sample. With actions at 0, 100 and 300, a call with 128
// runs the first two and leaves the third. Samples must be passed in rising order, as the position
// just moves forward.
void PatchGraph::runActionsDue(int64_t sample) {
  while (nextAction_ < actions_.size() && actions_[nextAction_].sample <= sample) {
    // The position advances before the action runs, so one that throws is not run again.
    const Action& a = actions_[nextAction_++];
    const GateScope gated(gate_, *a.node);
    runAction(a);
    // The action may have changed the number of rows or columns, so a panel that follows its grid
    // is measured again.
    fitPanel(*a.node);
  }
}

// Does nothing for modules whose patch entry does not ask for a fit, so it can be called after any
// action, including one on a module without a panel.
void PatchGraph::fitPanel(ModuleNode& node) {
  for (size_t k = 0; k < nodes_.size(); ++k)
    if (nodes_[k].get() == &node && patch_.modules[k].panelFit)
      node.panel()->size = panelGrid(node)->fit();
}

void PatchGraph::feedInputs(ModuleNode& node, int count) {
  const size_t k = static_cast<size_t>(
      std::find_if(nodes_.begin(), nodes_.end(), [&](const auto& n) { return n.get() == &node; }) -
      nodes_.begin());
  for (const FedInput& in : fedInputs_[k]) {
    float* dst = node.audio().buffer(in.audioIndex);
    const float* first = in.sources[0].node->audio().buffer(in.sources[0].audioIndex);
    // The first source overwrites the buffer, which clears the previous block; the others are
    // added to it. Inputs without wires are left as they are. The count must fit the buffers.
    std::memcpy(dst, first, sizeof(float) * static_cast<size_t>(count));
    for (size_t s = 1; s < in.sources.size(); ++s) {
      const float* src = in.sources[s].node->audio().buffer(in.sources[s].audioIndex);
      for (int i = 0; i < count; ++i) dst[i] += src[i];
    }
  }
}

void PatchGraph::renderBlock(int count, const std::vector<TransportSegment>& transport) {
  segments_.clear();
  for (const TransportSegment& t : transport) segments_.push_back({t.offset, t.transport});
  // In this order each source has already rendered the current block when its buffer is read, so a
  // wire adds no block of delay. Due actions are not run here; that is left to runActionsDue().
  for (ModuleNode* node : order_) {
    const GateScope gated(gate_, *node);
    feedInputs(*node, count);
    node->processBlock(count, segments_);
  }
}

// Builds a patch that reopens with the present values. Actions are dropped, since the effects of
// those already run are in the values, and running them again would apply them twice.
Json PatchGraph::savedPatch() const {
  Json saved = patch_.source;
  saved.erase("actions");
  // Library paths are kept valid wherever the saved patch is written.
  for (size_t k = 0; k < patch_.libraries.size(); ++k) {
    const std::string& entry = patch_.libraries[k].second;
    // An entry with a slash, backslash or dot is taken as a path and replaced by the absolute file
    // that was found. A bare name is kept, to be searched for again.
    if (entry.find_first_of("/\\.") != std::string::npos)
      saved["libraries"][patch_.libraries[k].first] =
          std::filesystem::absolute(libraryFiles_[k]).lexically_normal().generic_string();
  }
  for (size_t k = 0; k < nodes_.size(); ++k) {
    const ModuleNode& node = *nodes_[k];
    Json& m = saved["modules"][k];
    // Makes open() hand over the panel's values before it opens, instead of letting the panel
    // write its built-in settings first.
    m["initialised"] = true;
    Json pins = Json::object();
    for (const host::PinInfo& pin : node.pins()) {
      if (pin.desc.direction == PIN_OUT) continue;
      const int32_t t = pin.desc.dataType;
      if (t != PT_LIST && t != PT_TEXT && t != PT_BOOL && t != PT_SIGNAL && t != PT_FLOAT &&
          t != PT_INT)
        continue;
      bool wired = false;
      for (const SignalWire& w : signalWires_)
        wired = wired || (w.to == &node && w.toAudio == pin.audioIndex && pin.audioIndex >= 0);
      for (const ValueWire& w : valueWires_)
        wired = wired || (w.to == &node && w.toPin == pin.descriptionIndex);
      // Wired pins are left out because resolveSettings() refuses a value for a fed pin, and the
      // saved patch would then fail to load.
      if (!wired && !pin.name.empty())
        pins[pin.name] = pinValueToJson(pin, node.value(pin.descriptionIndex));
    }
    m["pins"] = pins;
  }
  return saved;
}

// Finds modules where the named text input gets nothing from a wire, a starting value or an
// action. An action counts whatever its time, even if it falls after the part being rendered.
std::vector<std::pair<const ModuleNode*, std::string>> PatchGraph::unfedTextInputs(
    const char* pin) const {
  std::vector<std::pair<const ModuleNode*, std::string>> unfed;
  auto names = [&](const std::vector<PinSetting>& settings) {
    return std::any_of(settings.begin(), settings.end(),
                       [&](const PinSetting& s) { return s.pin == pin; });
  };
  for (size_t k = 0; k < nodes_.size(); ++k) {
    const ModuleNode& node = *nodes_[k];
    const host::PinInfo* info = node.pinByName(pin);
    if (info == nullptr || info->desc.direction != PIN_IN || info->desc.dataType != PT_TEXT)
      continue;
    const bool wired = std::any_of(valueWires_.begin(), valueWires_.end(), [&](const ValueWire& w) {
      return w.to == &node && w.toPin == info->descriptionIndex;
    });
    const bool given =
        names(patch_.modules[k].pins) ||
        std::any_of(patch_.actions.begin(), patch_.actions.end(), [&](const PatchAction& a) {
          return a.module == node.name() && names(a.settings);
        });
    if (!wired && !given) unfed.emplace_back(&node, pin);
  }
  return unfed;
}

}  // namespace plughost
