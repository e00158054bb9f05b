/*
 * Runs a patch graph on the audio thread while its panels are used on the window thread. After
 * open(), panel writes and the window thread's output statuses pass through defer() into one
 * queue, which renderBlock() empties before it renders and interleaves the listened signals. The
 * gate's enter() and leave() and the window thread's lockLibrary() take the same mutexes, one per
 * library. open() comes first, since it installs the gate and the queueing routes.
 */
#include "plughost/play/live_patch.h"

#include <algorithm>

namespace plughost {

// Modules of one library share a mutex: for libraries A, B, A there are two, and lockOf_ points to
// the first, second and first. The graph's own routes are copied here, before open() replaces
// them.
LivePatch::LivePatch(PatchGraph& graph, std::vector<SignalTap> listen)
    : graph_(graph), listen_(std::move(listen)), cursor_(graph.timeline()) {
  const auto& nodes = graph_.modules();
  std::vector<const host::PluginLibrary*> libraries;
  for (const auto& node : nodes) {
    auto known = std::find(libraries.begin(), libraries.end(), &node->library());
    if (known == libraries.end()) {
      libraries.push_back(&node->library());
      libraryLocks_.push_back(std::make_unique<std::mutex>());
      lockOf_.push_back(libraryLocks_.back().get());
    } else {
      lockOf_.push_back(libraryLocks_[static_cast<size_t>(known - libraries.begin())].get());
    }
    routeStatus_.push_back(node->onOutputStatus);
    routePanelValue_.push_back(node->onPanelWrote);
  }
  // Room for a long drag's worth of edits before either side allocates.
  queue_.reserve(256);
  running_.reserve(256);
  segments_.reserve(16);
}

// The graph outlives this, and the modules it closes later may still write
// pins and report statuses: they get the graph's own routes back.
LivePatch::~LivePatch() {
  graph_.setGate(nullptr);
  if (!live_) return;
  const auto& nodes = graph_.modules();
  for (size_t k = 0; k < nodes.size(); ++k) {
    nodes[k]->onOutputStatus = routeStatus_[k];
    nodes[k]->onPanelWrote = routePanelValue_[k];
  }
}

// A node from outside the graph would also give 0, the first module's index, so callers must pass
// one of the graph's own.
size_t LivePatch::indexOf(const ModuleNode& node) const {
  const auto& nodes = graph_.modules();
  for (size_t k = 0; k < nodes.size(); ++k)
    if (nodes[k].get() == &node) return k;
  return 0;
}

std::mutex& LivePatch::libraryLock(const ModuleNode& node) { return *lockOf_[indexOf(node)]; }

void LivePatch::open() {
  // The graph opens while its own routes are still in place, so nothing set off by opening is
  // queued here.
  graph_.open();
  for (const auto& node : graph_.modules())
    openedSizes_.push_back(node->panel() ? node->panel()->size : PanelSize{0, 0});
  windowThread_ = std::this_thread::get_id();
  graph_.setGate(this);
  for (const auto& node : graph_.modules()) {
    const size_t k = indexOf(*node);
    node->onPanelWrote = [this](ModuleNode& n, int pin) {
      // The pin is read at the write, not when the queue is emptied.
      defer({&n, false, pin, n.value(pin), 0, 0});
    };
    node->onOutputStatus = [this, k](ModuleNode& n, int audioIndex, int32_t status, int32_t clock) {
      // On the audio thread a status reaches the modules after this one in
      // the same block, at its clock, as in render.
      if (std::this_thread::get_id() == windowThread_)
        defer({&n, true, audioIndex, {}, status, clock});
      else routeStatus_[k](n, audioIndex, status, clock);
    };
  }
  live_ = true;
}

void LivePatch::defer(Deferred d) {
  std::lock_guard<std::mutex> hold(queueLock_);
  queue_.push_back(std::move(d));
}

void LivePatch::runDeferred() {
  {
    std::lock_guard<std::mutex> hold(queueLock_);
    if (queue_.empty()) return;
    // running_ is empty here, so the swap hands queue_ an empty vector that keeps its capacity.
    // With queueLock_ released before routing, work that queues more entries neither deadlocks nor
    // disturbs the loop; those wait for the next call.
    queue_.swap(running_);
  }
  for (Deferred& d : running_) {
    if (d.isStatus) routeStatus_[indexOf(*d.node)](*d.node, d.pin, d.status, d.clock);
    else graph_.carryPanelValue(*d.node, d.pin, d.value);  // each receiver under its own lock
  }
  running_.clear();
}

// The mutex is not recursive: a thread that already holds this library's lock must not come here,
// which is why panel writes are queued rather than carried at once.
void LivePatch::enter(ModuleNode& node) {
  libraryLock(node).lock();
  // Nobody reads the host call record here; keep it from growing.
  node.audio().clearCalls();
  if (node.panel()) node.panel()->clearCalls();
}

void LivePatch::leave(ModuleNode& node) { libraryLock(node).unlock(); }

int LivePatch::renderBlock(float* frames) {
  const int count = graph_.blockSize();
  const int64_t done = rendered_.load(std::memory_order_relaxed);
  runDeferred();
  graph_.runActionsDue(done);
  // A second pass, so that what the due actions queued is heard in this same block.
  runDeferred();
  cursor_.nextBlock(count, segments_);
  position_.store(segments_.front().transport.beatPosition, std::memory_order_relaxed);
  tempo_.store(segments_.front().transport.tempo, std::memory_order_relaxed);
  graph_.renderBlock(count, segments_);
  const size_t channels = listen_.size();
  for (size_t c = 0; c < channels; ++c) {
    const float* s = graph_.samples(listen_[c]);
    // With two channels, frame 3 of channel 1 lands at 3 * 2 + 1 = 7.
    for (int i = 0; i < count; ++i) frames[static_cast<size_t>(i) * channels + c] = s[i];
  }
  rendered_.store(done + count, std::memory_order_relaxed);
  return count;
}

std::unique_lock<std::mutex> LivePatch::lockLibrary(ModuleNode& node) {
  std::unique_lock<std::mutex> hold(libraryLock(node));
  node.audio().clearCalls();
  if (node.panel()) node.panel()->clearCalls();
  return hold;
}

Json LivePatch::savedPatch() {
  // Every lock in one order; nobody else ever holds two.
  std::vector<std::unique_lock<std::mutex>> held;
  for (const auto& lock : libraryLocks_) held.emplace_back(*lock);
  Json saved = graph_.savedPatch();
  const auto& nodes = graph_.modules();
  for (size_t k = 0; k < nodes.size(); ++k) {
    host::PanelInstance* panel = nodes[k]->panel();
    if (!panel) continue;
    // Only a changed size is saved: opened at 200 by 100 and now 300 by 100, the module gets [300,
    // 100]. Index k must mean the same module in the saved list and in openedSizes_.
    const PanelSize now = panel->size, opened = openedSizes_[k];
    if (now.width != opened.width || now.height != opened.height)
      saved["modules"][k]["panelSize"] = Json::array({now.width, now.height});
  }
  return saved;
}

}  // namespace plughost
